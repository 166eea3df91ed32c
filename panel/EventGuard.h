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
            linkFailing_ = true;
            ReportError(*failure);
        }
    }

    // The periodic poll: a failure is reported once, and again only after a
    // poll has succeeded in between, so a dead link does not bury the user
    // under one box per tick. The box is shown after the tick, from the event
    // loop: a timer does not fire again while its slot runs, and polls must go
    // on while the box is open. A poll that succeeds meanwhile ends the outage.
    template <typename Handler> void Poll(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler)) {
            if (BeginOutage())
                QMetaObject::invokeMethod(
                    context_ ? context_.data() : QCoreApplication::instance(),
                    [message = *failure] { ReportError(message); }, Qt::QueuedConnection);
        } else {
            linkFailing_ = false;
        }
    }

    // A failure the link reports by itself (the device went away, reception
    // failed) belongs to the same outage as the failing polls: an unplugged
    // device shows one box, whichever of the two comes first. Called from the
    // event loop, not from inside a tick.
    void LinkFailure(const QString& message) noexcept
    {
        if (BeginOutage())
            ReportError(message);
    }

private:
    // True when no outage was under way.
    bool BeginOutage() noexcept
    {
        const bool first = !linkFailing_;
        linkFailing_ = true;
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
    bool linkFailing_ = false; // from a failure of the link until a poll succeeds
};

} // namespace zentrik
