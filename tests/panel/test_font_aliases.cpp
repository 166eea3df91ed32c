// The program's font aliases put a stand-in face in only where the family the
// window asks for is missing: a font installed under the family's own name wins,
// in the window (Qt) and in every other program that asks fontconfig (the
// package installs the aliases system-wide). Each case runs in a child process
// of its own, with a private fontconfig setup (the system's, plus a test font
// that a scan rule may rename to the family), since fontconfig and Qt read their
// setup once per process.
#include "FontAliases.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// A face that none of the families resolves to by itself.
const fs::path TestFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class PrivateFontSetup
{
public:
    // The system's setup and the test font; with `family`, the font is
    // registered under that name instead of its own.
    explicit PrivateFontSetup(const std::string& family)
    {
        char dir[] = "/tmp/zentrik-fonts-XXXXXX";
        root_ = mkdtemp(dir);
        fs::create_directories(root_ / "fonts");
        fs::copy_file(TestFont, root_ / "fonts/test.ttf");
        std::ofstream conf(root_ / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
             << "<fontconfig>\n  <cachedir>" << (root_ / "cache").string() << "</cachedir>\n"
             << "  <include>/etc/fonts/fonts.conf</include>\n"
             << "  <dir>" << (root_ / "fonts").string() << "</dir>\n";
        if (!family.empty())
            conf << "  <match target=\"scan\">\n    <test name=\"file\"><string>"
                 << (root_ / "fonts/test.ttf").string() << "</string></test>\n"
                 << "    <edit name=\"family\" mode=\"assign_replace\"><string>" << family
                 << "</string></edit>\n  </match>\n";
        conf << "</fontconfig>\n";
    }
    ~PrivateFontSetup()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    PrivateFontSetup(const PrivateFontSetup&) = delete;
    PrivateFontSetup& operator=(const PrivateFontSetup&) = delete;
    std::string File() const { return (root_ / "fonts.conf").string(); }

private:
    fs::path root_;
};

// The family fontconfig matches for `family`, as other programs get it.
QByteArray FontconfigFamily(const std::string& family)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* name = nullptr;
    QByteArray found;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        found = reinterpret_cast<const char*>(name);
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// The family Qt gives the window's font of `family` under the setup, with the
// program's aliases installed as the program installs them, and the family
// fontconfig matches for it: "Qt's | fontconfig's".
std::string ResolvedFamily(const std::string& family, const std::string& setup)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("FONTCONFIG_FILE", setup.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zentrik::InstallFontAliases();
        int argc = 1;
        char name[] = "test_font_aliases";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        QFont font(QString::fromStdString(family));
        font.setPixelSize(48);
        const QByteArray resolved = QFontInfo(font).family().toUtf8() + " | " + FontconfigFamily(family);
        const bool written = write(fds[1], resolved.constData(), size_t(resolved.size())) == resolved.size();
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string resolved;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        resolved.append(buffer, size_t(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return resolved;
}

TEST(FontAliases, StandInsOnlyWhereTheFamilyIsMissing)
{
    if (!fs::exists(TestFont) || !fs::exists("/etc/fonts/fonts.conf"))
        GTEST_SKIP() << "needs fontconfig's setup and " << TestFont;
    const struct {
        const char* family;
        const char* standIn;
    } cases[] = {{"Times New Roman", "Liberation Serif"},
                 {"GOST type B", "osifont"},
                 {"MS Sans Serif", "DejaVu Sans"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const PrivateFontSetup missing("");
        EXPECT_EQ(ResolvedFamily(c.family, missing.File()), std::string(c.standIn) + " | " + c.standIn);
        const PrivateFontSetup installed(c.family);
        EXPECT_EQ(ResolvedFamily(c.family, installed.File()), std::string(c.family) + " | " + c.family);
    }
}

} // namespace
