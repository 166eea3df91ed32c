// Watches an X screen for a window's first paint, from outside the program.
#pragma once

#include <string>

struct _XDisplay;

namespace zentrik::bench
{

class StartupProbe
{
public:
    explicit StartupProbe(const std::string& display);
    ~StartupProbe();
    StartupProbe(const StartupProbe&) = delete;
    StartupProbe& operator=(const StartupProbe&) = delete;

    bool Connected() const { return display_ != nullptr; }
    // True when the 32 × 32 block of the screen at x, y shows a picture (many
    // colours) rather than a blank background or a plain fill.
    bool Painted(int x, int y) const;

private:
    ::_XDisplay* display_ = nullptr;
};

} // namespace zentrik::bench
