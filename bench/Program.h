// A program started on an X display with one argument, killed when this object
// goes (or when the benchmark ends, however it ends).
#pragma once

#include <string>
#include <sys/types.h>

namespace zentrik::bench
{

class Program
{
public:
    Program(const std::string& executable, const std::string& display, const std::string& argument);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace zentrik::bench
