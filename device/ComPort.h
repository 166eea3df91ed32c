// TComPort: the serial link to the device. Public API of the component; the
// operating-system backend lives in its own file. No GUI toolkit here.
//
// Threading: Open, Close, SendBytes, ReadBytes, InputCount and ProcessHandOvers
// run on the user-interface thread. A watching thread of the link's own waits
// for line events; for each it calls OnWake (from the watching thread) and
// then blocks until the user-interface thread has called ProcessHandOvers,
// which raises OnRxChar (or reports a line failure through OnError).
//
// Reconnecting (Reconnect): after an outage (the line hung up; a read, write or
// count failing because the device went away; an open that failed) the link
// gives the port back, and its watching thread opens the same name again with
// the whole open sequence, every ReopenIntervalMs and at once when the system
// announces a new device. The new port is handed over like an event: the
// user-interface thread takes it and raises OnReconnect before anything else
// is sent. Nothing is reopened once Close has begun.
#pragma once

#include "ComError.h"
#include "Line.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentrik
{

using ByteString = std::vector<std::uint8_t>;

// The port the link opens unless told otherwise.
inline constexpr char DefaultPort[] = "COM1";

enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

// Check (flag received bytes with a bad parity bit) is refused with a parity bit:
// the link reports no line errors; with prNone it has no effect. Replace is
// refused; ReplaceChar is used only with Replace.
struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
    std::uint8_t ReplaceChar = 0;
};

// Refused: OutDSRFlow, DSRSensitivity, dtrHandshake, rtsToggle, and XonXoffIn
// without TxContinueOnXoff (the line keeps sending after it has sent XOFF).
// OutCTSFlow and rtsHandshake both mean RTS/CTS hardware flow control.
struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
};

// Driver queue sizes in bytes; sizes of 0 or less are refused.
struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
};

// Milliseconds. ReadInterval -1: a read returns at once with what has arrived;
// that is the only read mode, any other read value is refused. A write of n
// bytes gives up after WriteTotalMultiplier * n + WriteTotalConstant (both 0 or more).
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

// One line of the link's own account of an outage, for diagnostics.
struct TLinkTrace {
    enum Kind {
        Outage,  // the port became unusable: call failed with systemError
        Return,  // the port is open again, after attempts tries
        Attempt, // a try to open it again failed (not every one is traced)
    };
    Kind kind = Outage;
    std::string call;        // the system call that failed ("read", "open"); "" when unknown
    int systemError = 0;     // the system's code (errno on POSIX)
    std::string errorName;   // its name ("EIO"; the decimal code on Windows)
    std::string path;        // the device the link opens
    int attempts = 0;        // tries since the outage began
    long long elapsedMs = 0; // since the outage began

    // One line: "outage: read failed: EIO (5), /dev/ttyS0".
    std::string Text() const;
};

class TComPort
{
public:
    // Received-data event: Count is the number of bytes waiting, always above 0.
    using TRxCharEvent = std::function<void(TComPort& Sender, int Count)>;
    // Called on the watching thread: ask the user-interface thread to call
    // ProcessHandOvers() soon. Must not block and must not call back into the link.
    // Open takes a copy: set OnWake before Open.
    using TWakeEvent = std::function<void()>;
    // The link's error path: failures seen by the watching thread (the device
    // went away) and errors raised while a hand-over is handled. Runs on the
    // user-interface thread, from ProcessHandOvers.
    using TErrorEvent = std::function<void(const std::exception& error)>;
    // The port is open again after an outage (Reconnect): user-interface thread,
    // from ProcessHandOvers, after the line settings and before any other byte
    // goes out. What it raises takes the error path.
    using TReconnectEvent = std::function<void(TComPort& Sender)>;
    // Called from whichever of the link's threads saw it; must not block and
    // must not call back into the link.
    using TTraceEvent = std::function<void(const TLinkTrace& trace)>;

    TComPort();
    ~TComPort(); // closes the port
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Settings; they take effect at the next Open. A value the link does not
    // carry out is refused there with message 7 (the settings message), the port
    // left closed; the comments say which values work.
    // Windows: "COM<n>" is \\.\COM<n>, any other name a path. POSIX: "COM<n>" is
    // /dev/com<n> if it exists, else /dev/ttyS<n-1>; "/..." is a path.
    std::string Port = DefaultPort;
    TBaudRate BaudRate = br9600; // br14400 and br56000 are refused: the terminal driver lacks them
    TDataBits DataBits = dbEight;
    TComParity Parity;
    // sbOne5StopBits works only with dbFive, and sbTwoStopBits only with more data
    // bits: the line sends 1.5 stop bits after five data bits.
    TStopBits StopBits = sbOneStopBit;
    TComFlowControl FlowControl;
    bool DiscardNull = false;   // only false: zero bytes are passed on like any other
    std::uint8_t EventChar = 0; // only 0: the link raises no event for a character
    TComBuffer Buffer;
    TComTimeouts Timeouts;
    // evRxChar turns the received-data event on or off. The other nine name line
    // events that the link has no handler for: watching them has no effect.
    TComEvents Events = AllComEvents;
    // Take the port back after an outage (see above). Off: a failed open leaves
    // the link closed, and a line that went away stays dead until Close.
    bool Reconnect = false;
    // Most milliseconds between two tries to open the port again.
    int ReopenIntervalMs = 250;

    TRxCharEvent OnRxChar;
    TWakeEvent OnWake;
    TErrorEvent OnError;
    TReconnectEvent OnReconnect;
    // Open takes a copy, as of OnWake.
    TTraceEvent OnTrace;

    // True while the port is open and usable (not while waiting for it to come back).
    bool Connected() const;
    // Opening an open port does nothing. Failing to take the port or to apply the
    // settings leaves it closed and throws EComPort (with Reconnect, the link
    // then goes on trying; Open does nothing meanwhile); failing to read the
    // modem-status lines afterwards throws message 11 but leaves it open and working.
    void Open();
    // Stops the watcher (running hand-overs already waiting first, but not a
    // port that has come back), purges and gives the port back. Idempotent; safe
    // from inside OnRxChar and OnReconnect, and while the port is being reopened.
    void Close();

    // Blocks until written or the write timeout passes; returns the count written.
    int SendBytes(const ByteString& bytes);
    // Writes what the line takes at once and returns that count, never waiting
    // (on Windows, where a write completes through the driver, at most 20 ms): for a
    // caller that must not block and tries again later (the periodic poll). 0 when
    // the line is not taking bytes; failures throw as SendBytes.
    int TrySendBytes(const ByteString& bytes);
    // The write error for bytes that a send left unwritten: for callers that
    // take a short count as a failed write.
    static EComPort ShortWriteError();
    // At most max bytes that have already arrived, oldest first; never waits.
    ByteString ReadBytes(int max);
    // Bytes waiting in the input queue.
    int InputCount();

    // User-interface thread: run the hand-over the watcher is waiting on, if any.
    void ProcessHandOvers();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrik
