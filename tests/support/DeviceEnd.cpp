/*
 * Keeps a growing log of what the window wrote, filters poll bytes out to leave commands, and lets
 * a test wait for a marker to split off the commands before it.
 */
#include "DeviceEnd.h"

#include "DeviceProtocol.h"
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace zentrik::test
{

const ByteString& DeviceEnd::Received()
{
    // Newly drained bytes are appended, so each call returns everything since the last clear.
    const ByteString bytes = Drain();
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    return received_;
}

ByteString DeviceEnd::Commands()
{
    ByteString commands;
    for (std::uint8_t byte : Received())
        if (byte != PollRequest)
            commands.push_back(byte);
    return commands;
}

ByteString DeviceEnd::CommandsBefore(std::uint8_t marker)
{
    ByteString before;
    // Commands are re-read on every turn of the event loop; for commands 5, 7, marker, 9 the
    // result is 5, 7.
    const bool came = RunUntil([&] {
        const ByteString commands = Commands();
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (commands[i] == marker) {
                before.assign(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    });
    EXPECT_TRUE(came) << "the marker " << int(marker) << " never reached the device";
    // The log is cleared even on a timeout, dropping bytes after the marker as well.
    received_.clear();
    return before;
}

} // namespace zentrik::test
