/*
 * Rebuilds the style option a scroll bar fills in for itself. Then it asks the bar's own style
 * where a sub-control lies, or which one a point hits. Each query builds the option afresh from
 * the bar's current range, position and steps.
 */
#include "SliderParts.h"

#include <QScrollBar>

namespace zentrik::test
{

QStyleOptionSlider SliderOption(const QScrollBar& slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    // No part is marked active, so the answers are for a bar at rest.
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.upsideDown = slider.invertedAppearance();
    if (slider.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return option;
}

QRect PartRect(const QScrollBar& slider, QStyle::SubControl part)
{
    const QStyleOptionSlider option = SliderOption(slider);
    return slider.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &slider);
}

QStyle::SubControl HitTest(const QScrollBar& slider, QPoint at)
{
    const QStyleOptionSlider option = SliderOption(slider);
    return slider.style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, at, &slider);
}

} // namespace zentrik::test
