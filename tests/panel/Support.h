// Test support: a pseudo-terminal standing in for the device, a watcher that
// acknowledges error boxes, and waiting on events.
#pragma once

#include "ComPort.h"
#include "Unit1.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panel_test
{

using zentrik::ByteString;

// Processes events until done() holds or the (generous) timeout passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// The device end of a pseudo-terminal; the window opens SlavePath().
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    void Write(const ByteString& bytes);
    // Bytes written to the window that it has not read yet.
    int Unread() const;
    // Unplugs the device: closes the device end, so the window's side hangs up.
    void HangUp();
    // Fills the line towards the device until it takes no more: the device
    // has stopped reading. Received() drains it again.
    void Stall();

    // Everything received so far, and the part of it that is not poll bytes.
    const ByteString& Received();
    ByteString Commands();
    void Forget() { received_.clear(); }

    // Waits for the command byte and returns the commands before it; the log
    // is cleared through it. Bytes are written in order, so whatever a test
    // did before sending the marker has arrived when the marker has.
    ByteString CommandsBefore(std::uint8_t marker);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    ByteString received_;
};

struct ShownBox {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    int buttons;
    int openBoxes; // message boxes visible at that moment
    bool formVisible;
};

// Acknowledges every error box as it appears (from inside its own event loop)
// and records it. OnShown runs while the box is still open.
class ErrorBoxes : public QObject
{
public:
    ErrorBoxes();
    const std::vector<ShownBox>& Shown() const { return shown_; }
    QStringList Texts() const;
    void Clear() { shown_.clear(); }

    std::function<void(const QString& text)> OnShown;

private:
    void Poll();
    QTimer timer_;
    std::vector<ShownBox> shown_;
};

// Counts the ticks of a window's Timer1.
class TickCounter
{
public:
    explicit TickCounter(QWidget& form);
    int Count() const { return *count_; }
    bool WaitFor(int ticks) const;

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

template <typename T> T* Find(QWidget& form, const char* name)
{
    return form.findChild<T*>(QString::fromLatin1(name));
}

} // namespace panel_test
