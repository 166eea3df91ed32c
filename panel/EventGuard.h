// The edge of every event (timer tick, slider change, button click, serial
// hand-over): runs its handler and hands an error escaping it to ReportError,
// so that no exception crosses a Qt frame.
#pragma once

#include "Application.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

namespace zentrik
{

class TEventGuard
{
public:
    // Reports of failing polls are posted to context (the application when
    // null) and die with it.
    explicit TEventGuard(QObject* context = nullptr) : context_(context) {}

    // An event caused by the user or by the link: every failure is reported.
    template <typename Handler> void Run(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler))
            ReportError(*failure);
    }

    // Opening the link: a failure starts an outage, so the polls that fail on
    // the closed link add no box of their own, and is shown at once.
    template <typename Handler> void Open(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler)) {
            sendFailing_ = true;
            ReportError(*failure);
        }
    }

    // The periodic poll: a failure is reported once, and again only after a
    // poll has succeeded in between, so a dead link does not bury the user
    // under one box per tick. The box is shown after the tick, from the event
    // loop: a timer does not fire again while its slot runs, and polls must go
    // on while the box is open. A poll that succeeds meanwhile ends the
    // sending side of the outage.
    template <typename Handler> void Poll(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler)) {
            if (BeginOutage(sendFailing_))
                QMetaObject::invokeMethod(
                    context_ ? context_.data() : QCoreApplication::instance(),
                    [message = *failure] { ReportError(message); }, Qt::QueuedConnection);
        } else {
            sendFailing_ = false;
        }
    }

    // A failure the link reports by itself (the device went away, reception
    // failed) belongs to the same outage as the failing polls: an unplugged
    // device shows one box, whichever of the two comes first. Reception that
    // keeps failing while polls go out is one outage too, until a byte is read
    // again (ReceptionWorked). Called from the event loop, not from inside a tick.
    void LinkFailure(const QString& message) noexcept
    {
        if (BeginOutage(receiveFailing_))
            ReportError(message);
    }

    // A received byte was read: reception's side of an outage is over.
    void ReceptionWorked() noexcept { receiveFailing_ = false; }

private:
    // Marks one side failing; true when no outage was under way on either side.
    bool BeginOutage(bool& side) noexcept
    {
        const bool first = !sendFailing_ && !receiveFailing_;
        side = true;
        return first;
    }

    // The message of what escaped handler, if anything did. The box is shown
    // by the caller, outside the catch, since it runs an event loop.
    template <typename Handler> static std::optional<QString> Call(Handler& handler) noexcept
    {
        try {
            handler();
            return std::nullopt;
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        } catch (...) {
            return QStringLiteral("Unknown error");
        }
    }

    QPointer<QObject> context_;
    bool sendFailing_ = false;    // from a failed open or poll until a poll succeeds
    bool receiveFailing_ = false; // from a failure of reception until a byte is read
};

} // namespace zentrik
