#include "Application.h"

#include "Desktop.h"
#include "FontAliases.h"

#include <QMessageBox>

namespace zentrik
{

namespace
{

TApplication* theApplication = nullptr;

// Before Qt starts: the window scales itself by its own rule (TLayoutScale), so
// Qt's scaling by the screen's pixels per inch stays off; the window platform
// is chosen; and the font aliases are in place before the first font is resolved.
int& BeforeQt(int& argc)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    ChooseWindowPlatform();
    InstallFontAliases();
    return argc;
}

} // namespace

QString ApplicationTitle(const QString& executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(BeforeQt(argc), argv), title_(ApplicationTitle(applicationFilePath()))
{
    theApplication = this;
    InstallToolkitTranslations(*this);
}

TApplication::~TApplication()
{
    theApplication = nullptr;
}

TApplication* TApplication::Instance()
{
    return theApplication;
}

void TApplication::ReportError(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (showing_) {
        // Called from the event loop of the box on screen: wait for the turn.
        if (text != onScreen_ && !waiting_.contains(text))
            waiting_.append(text);
        return;
    }
    showing_ = true;
    onScreen_ = text;
    for (;;) {
        ShowBox(onScreen_);
        if (waiting_.isEmpty())
            break;
        onScreen_ = waiting_.takeFirst();
    }
    onScreen_.clear();
    showing_ = false;
}

void TApplication::ShowBox(const QString& text)
{
    // No parent: application-modal, so every window is blocked while it is open;
    // timers and posted calls go on in its event loop.
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
    box.exec();
}

void ReportError(const QString& message)
{
    if (theApplication)
        theApplication->ReportError(message);
}

void ReportError(const std::exception& error)
{
    ReportError(QString::fromUtf8(error.what()));
}

} // namespace zentrik
