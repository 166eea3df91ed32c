// What the link hands to the operating system's serial layer, whichever it is:
// line settings, time-outs, and the events a watcher wakes for.
#pragma once

namespace zentrik::serial
{

enum class Parity { None, Odd, Even, Mark, Space };

// Line settings as a serial driver understands them.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8; // 5..8
    Parity parity = Parity::None;
    bool parityCheck = false;
    bool twoStopBits = false;
    bool rtsCtsFlow = false;
    bool xonXoffOut = false;
    bool xonXoffIn = false;
};

// Time-outs in milliseconds; ReadInterval -1: a read returns at once with what has arrived.
// A write of n bytes gives up after writeTotalMultiplier * n + writeTotalConstant.
struct Timeouts {
    int readInterval = -1;
    int readTotalMultiplier = 0;
    int readTotalConstant = 0;
    int writeTotalMultiplier = 100;
    int writeTotalConstant = 1000;
};

enum class LineEvent { Stop, Input, HangUp, Timeout };

} // namespace zentrik::serial
