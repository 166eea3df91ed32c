// The serial line's own terms, written once for the link (ComPort.h) and its
// operating-system layer (Serial.h): the line's settings and the events a port
// can watch. Each backend turns them into its system's values.
#pragma once

namespace zentrik
{

enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };

// Bits per second.
constexpr int BaudOf(TBaudRate rate)
{
    constexpr int bauds[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                             14400, 19200, 38400, 56000, 57600, 115200};
    return bauds[rate];
}

// Data bits in a character, 5 to 8.
constexpr int DataBitsOf(TDataBits bits)
{
    return 5 + static_cast<int>(bits);
}

// The line events a port can watch, one bit each.
enum TComEvent : unsigned {
    evRxChar = 1u << 0,   // a byte arrived
    evTxEmpty = 1u << 1,  // the output queue ran empty
    evRxFlag = 1u << 2,   // the event character arrived
    evRing = 1u << 3,     // the ring indicator changed
    evBreak = 1u << 4,    // a break arrived
    evCTS = 1u << 5,      // CTS changed
    evDSR = 1u << 6,      // DSR changed
    evError = 1u << 7,    // a framing, overrun or parity error
    evRLSD = 1u << 8,     // the carrier detect changed
    evRx80Full = 1u << 9, // the input queue is 80 % full
};
using TComEvents = unsigned;
inline constexpr TComEvents AllComEvents = (1u << 10) - 1;

} // namespace zentrik
