#include "Placement.h"

#include <algorithm>

namespace zentrik
{

namespace
{

// The start of a span of `length` inside [first, first + room) nearest `wanted`;
// the area's start where the span is longer than the area.
int Nearest(int wanted, int length, int first, int room)
{
    if (length >= room)
        return first;
    return std::clamp(wanted, first, first + room - length);
}

} // namespace

TPlacement PlaceInWorkArea(const TLayoutScale& screenScale, QSize client, QMargins frame, QRect workArea,
                           QPoint wanted)
{
    if (workArea.isEmpty())
        return {screenScale, wanted};
    const TLayoutScale scale = screenScale.FittedTo(client, workArea.size().shrunkBy(frame));
    const QSize outer = scale(client).grownBy(frame);
    return {scale,
            {Nearest(wanted.x(), outer.width(), workArea.x(), workArea.width()),
             Nearest(wanted.y(), outer.height(), workArea.y(), workArea.height())}};
}

} // namespace zentrik
