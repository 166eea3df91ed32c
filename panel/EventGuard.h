// The edge of every event (timer tick, slider change, button click, serial
// hand-over): runs its handler and hands an error escaping it to ReportError,
// so that no exception crosses a Qt frame.
#pragma once

#include "Application.h"

#include <QString>

#include <exception>
#include <optional>

namespace zentrik
{

class TEventGuard
{
public:
    // An event caused by the user or by the link: every failure is reported.
    template <typename Handler> void Run(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler))
            ReportError(*failure);
    }

    // The periodic poll: a failure is reported once, and again only after a
    // poll has succeeded in between, so a dead link does not bury the user
    // under one box per tick.
    template <typename Handler> void Poll(Handler&& handler) noexcept
    {
        if (auto failure = Call(handler))
            LinkFailure(*failure);
        else
            linkFailing_ = false;
    }

    // A failure the link reports by itself (the device went away, reception
    // failed) belongs to the same outage as the failing polls: an unplugged
    // device shows one box, whichever of the two comes first.
    void LinkFailure(const QString& message) noexcept
    {
        if (linkFailing_)
            return;
        linkFailing_ = true;
        ReportError(message);
    }

private:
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

    bool linkFailing_ = false; // from a failure of the link until a poll succeeds
};

} // namespace zentrik
