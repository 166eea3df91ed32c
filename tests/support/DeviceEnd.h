// The device's end of a pseudo-terminal as the window tests see it: what the
// window sent, split into polls and brightness commands.
#pragma once

#include "Pty.h"

#include <cstdint>
#include <string>

namespace zentrik::test
{

class DeviceEnd : public Pty
{
public:
    const std::string& SlavePath() const { return Path(); }

    // Everything received so far, and the part of it that is not poll bytes.
    const ByteString& Received();
    ByteString Commands();
    void Forget() { received_.clear(); }

    // Waits (in the event loop) for the command byte and returns the commands
    // before it (a failure of the test when it never comes); the log is cleared
    // through it. Bytes are written in order, so whatever a test did before
    // sending the marker has arrived when the marker has.
    ByteString CommandsBefore(std::uint8_t marker);

private:
    ByteString received_;
};

} // namespace zentrik::test
