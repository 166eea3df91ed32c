/*
 * Paints a flat button by hand: a 1-pixel shade panel, sunken when down, raised when hovered and
 * none otherwise, under a centred caption in the palette's button text colour.
 */
#include "SpeedButton.h"

#include <QPainter>
#include <qdrawutil.h>

namespace zentrik
{

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover); // repaint on entering and leaving
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect captionRect = rect();
    // isDown is tested first, so a pressed button under the pointer draws sunken.
    if (isDown()) {
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        captionRect.translate(1, 1);
    } else if (underMouse()) {
        qDrawShadePanel(&painter, rect(), palette(), false, 1);
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(captionRect, Qt::AlignCenter, text());
}

} // namespace zentrik
