// Where the window goes on its screen: its whole frame inside the work area (the
// screen less its panels and taskbar), as near the corner it wants as it can,
// at the screen's scale where that fits and at the largest smaller one that
// does where it does not.
#pragma once

#include "Scaling.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace zentrik
{

struct TPlacement {
    TLayoutScale Scale;
    QPoint Corner; // the frame's outer top-left
};

// screenScale: the scale the screen's pixels per inch ask for; client: the
// client size as designed; frame: what the window system draws round the
// client; wanted: where the frame's outer corner should go. An empty work area
// (a screen that tells none) leaves the scale and the corner as they are.
TPlacement PlaceInWorkArea(const TLayoutScale& screenScale, QSize client, QMargins frame, QRect workArea,
                           QPoint wanted);

} // namespace zentrik
