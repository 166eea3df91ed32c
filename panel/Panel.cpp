#include "Panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>

namespace zentrik
{

namespace
{

QAccessibleInterface* AccessiblePanel(const QString& className, QObject* object)
{
    if (className == QLatin1String("zentrik::TPanel") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    static const bool accessible = [] {
        QAccessible::installFactory(AccessiblePanel);
        return true;
    }();
    (void)accessible;
}

void TPanel::paintEvent(QPaintEvent* event)
{
    if (contentsRect().contains(event->rect()))
        return;
    QFrame::paintEvent(event);
}

} // namespace zentrik
