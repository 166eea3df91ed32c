// The parts of a horizontal scroll bar (arrows, track, thumb) as its style lays
// them out, for pointing at them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QStyle>
#include <QStyleOptionSlider>

class QScrollBar;

namespace zentrik::test
{

// The style option the scroll bar makes for painting and hit tests.
QStyleOptionSlider SliderOption(const QScrollBar& slider);
QRect PartRect(const QScrollBar& slider, QStyle::SubControl part);
QStyle::SubControl HitTest(const QScrollBar& slider, QPoint at);

} // namespace zentrik::test
