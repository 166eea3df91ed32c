#include "Panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QStyle>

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
    // The classic style fills a panel with the button face; a style that draws
    // the desktop's own look lets the window's background show through.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(style()->name() == QLatin1String("windows"));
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
