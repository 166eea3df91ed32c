// A pseudo-terminal standing in for the device: the test holds the master (the
// device's end); the link or the window opens Path().
#pragma once

#include "ComPort.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace zentrik::test
{

using zentrik::ByteString;

// Reads count bytes from a descriptor, or what came before the timeout.
ByteString ReadWithin(int fd, std::size_t count, std::chrono::milliseconds timeout);

class Pty
{
public:
    Pty(); // throws std::runtime_error
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }

    // Writes to the line towards the link.
    void Write(const ByteString& bytes);
    // Reads what the link sent: count bytes, or what came before the timeout.
    ByteString ReadMaster(std::size_t count, std::chrono::milliseconds timeout);
    // Reads what the link sent and has arrived, never waiting.
    ByteString Drain();
    // Bytes written towards the link that it has not read yet.
    int Unread() const;
    // Unplugs the device: closes the master, so the link's side hangs up.
    void HangUp();
    // Fills the line towards the device until it takes no more: the device has
    // stopped reading. Drain() empties it again.
    void Stall();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

} // namespace zentrik::test
