/*
 * Test doubles for the panel window. Pty keeps the device end of a pseudo-terminal and logs what
 * the window writes to it. ErrorBoxes records and acknowledges modal message boxes, and
 * TickCounter counts Timer1 timeouts. All of them wait by running the Qt event loop through
 * WaitUntil, so the window keeps working while a test waits.
 */
#include "Support.h"

#include "DeviceProtocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace panel_test
{

// done() is checked before any events run, so a condition that already holds returns true at once;
// otherwise events are processed in 2 ms slices until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

Pty::Pty()
{
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    // The master is non-blocking so that Received() can drain it: read() returns -1 once nothing
    // is pending instead of waiting.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    HangUp();
    ::close(slave_);
}

void Pty::HangUp()
{
    if (master_ >= 0)
        ::close(master_);
    // Setting -1 makes a second HangUp, such as the one in the destructor, skip the close.
    master_ = -1;
}

void Pty::Write(const ByteString& bytes)
{
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write to the pseudo-terminal failed");
}

void Pty::Stall()
{
    // The kernel moves written bytes on between its buffers for a moment after
    // a write, making room again: full means no room for a while.
    fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
    const std::uint8_t filler[256] = {};
    for (;;) {
        while (::write(slave_, filler, sizeof filler) > 0) {
        }
        pollfd room{slave_, POLLOUT, 0};
        // The slave was made non-blocking first so that the inner loop stops at a full buffer; the
        // outer loop ends only when no room comes back within 200 ms.
        if (::poll(&room, 1, 200) == 0)
            break;
    }
    fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) & ~O_NONBLOCK);
}

int Pty::Unread() const
{
    // The count stays 0 if the ioctl fails.
    int count = 0;
    ::ioctl(slave_, FIONREAD, &count);
    return count;
}

const ByteString& Pty::Received()
{
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received_.insert(received_.end(), buffer, buffer + n);
    }
    return received_;
}

ByteString Pty::Commands()
{
    ByteString commands;
    for (std::uint8_t byte : Received())
        if (byte != zentrik::PollRequest)
            commands.push_back(byte);
    return commands;
}

ByteString Pty::CommandsBefore(std::uint8_t marker)
{
    ByteString before;
    WaitUntil([&] {
        const ByteString commands = Commands();
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (commands[i] == marker) {
                before.assign(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    });
    // The log is cleared whether or not the marker came, which also drops any bytes after the
    // marker; if WaitUntil times out, the result is empty.
    received_.clear();
    return before;
}

ErrorBoxes::ErrorBoxes()
{
    connect(&timer_, &QTimer::timeout, this, &ErrorBoxes::Poll);
    timer_.start(5);
}

QStringList ErrorBoxes::Texts() const
{
    QStringList texts;
    for (const ShownBox& box : shown_)
        texts << box.text;
    return texts;
}

void ErrorBoxes::Poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    int openBoxes = 0;
    bool formVisible = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++openBoxes;
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible())
            formVisible = true;
    }
    shown_.push_back({box->text(), box->windowTitle(), box->icon(), static_cast<int>(box->buttons().size()),
                      openBoxes, formVisible});
    if (OnShown)
        OnShown(box->text());
    // The Ok button is clicked from this timer, inside the box's own event loop, so the call that
    // opened the box can return.
    box->button(QMessageBox::Ok)->click();
}

TickCounter::TickCounter(QWidget& form)
{
    // The lambda holds its own copy of the shared pointer, so the counter stays alive for as long
    // as the timer connection does, even after this object is gone.
    QObject::connect(Find<QTimer>(form, "Timer1"), &QTimer::timeout, [count = count_] { ++*count; });
}

bool TickCounter::WaitFor(int ticks) const
{
    // The target is counted from now: at 5 ticks, WaitFor(3) waits until the count reaches 8.
    const int target = *count_ + ticks;
    return WaitUntil([&] { return *count_ >= target; });
}

} // namespace panel_test
