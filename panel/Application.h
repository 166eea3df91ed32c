// The application object: its title and the central error display that every
// error escaping an event handler reaches.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <exception>

namespace zentrik
{

// Title from the executable's path: the file name without its folder, cut at
// its first ".", every character after the first lower-cased, the first left
// as it is ("panel.main.exe" -> "panel", "PANEL.EXE" -> "Panel").
QString ApplicationTitle(const QString& executablePath);

// Text of an error box: the message, with "." appended when its last
// character's code is above that of "." (a letter or digit gets one; ")", "."
// or a space gets none).
QString ErrorBoxText(const QString& message);

class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The application object, or null when none exists.
    static TApplication* Instance();

    // The caption of every error box; never the main window's caption.
    const QString& Title() const { return title_; }

    // Shows the message in a modal error box (stop icon, one OK button,
    // caption = Title()) and returns when it has been acknowledged. Only one
    // box is open at a time: a message that comes while one is open (from the
    // box's own event loop) waits its turn and this call returns at once; the
    // first caller shows the waiting ones one after another. A message whose
    // text equals the box on screen or one already waiting is dropped.
    void ReportError(const QString& message);

private:
    void ShowBox(const QString& text);

    QString title_;
    bool showing_ = false;
    QString onScreen_;
    QStringList waiting_;
};

// Hands a message to the application's central error display.
void ReportError(const QString& message);
void ReportError(const std::exception& error);

} // namespace zentrik
