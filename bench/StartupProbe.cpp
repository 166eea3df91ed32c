/*
 * Opens its own X connection and decides whether a screen block has been painted by counting the
 * distinct pixel values in a grab of it.
 */
#include "StartupProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace zentrik::bench
{

StartupProbe::StartupProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

StartupProbe::~StartupProbe()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

bool StartupProbe::Painted(int x, int y) const
{
    constexpr int Size = 32;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, Size, Size, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    std::set<unsigned long> colours;
    for (int row = 0; row < Size; ++row)
        for (int column = 0; column < Size; ++column)
            colours.insert(XGetPixel(image, column, row));
    XDestroyImage(image);
    // A picture needs eight or more distinct pixel values; a blank background or a plain fill
    // shows fewer.
    return colours.size() >= 8;
}

} // namespace zentrik::bench
