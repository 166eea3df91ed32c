#include "Panel.h"

#include <QPaintEvent>

namespace zentrik
{

TPanel::TPanel(QWidget* parent) : QFrame(parent) {}

void TPanel::paintEvent(QPaintEvent* event)
{
    if (contentsRect().contains(event->rect()))
        return;
    QFrame::paintEvent(event);
}

} // namespace zentrik
