/*
 * Builds the panel's horizontal scroll bar. A proxy style owned by the bar turns off
 * jump-to-pointer track clicks, and keyPressEvent maps the navigation keys to step actions. A
 * factory installed once per process gives assistive technology an interface that reads and sets
 * the position through the bar's TValueView, read again on each query.
 */
#include "ScrollBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QProxyStyle>

namespace zentrik
{

namespace
{

// A track click always pages, whatever the application style prefers.
class PagingStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition ||
            hint == SH_ScrollBar_MiddleClickAbsolutePosition)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The scroll bar as assistive technology sees it: its value in the numbers the
// window shows for the position (TValueView).
class TScrollBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit TScrollBarAccessible(TScrollBar* bar) : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        // Only the value text is replaced; the name and other kinds still come from the widget, so
        // the accessible name set on the bar is kept.
        if (kind == QAccessible::Value && View().Text)
            return View().Text(Bar()->value());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override
    {
        return View().Number ? View().Number(Bar()->value()) : Bar()->value();
    }
    void setCurrentValue(const QVariant& value) override
    {
        const int wanted = value.toInt();
        if (!View().Number) {
            Bar()->setValue(wanted);
            return;
        }
        // Searches upward from the minimum for the first position whose number is at least the
        // wanted one, stopping at the maximum if none is. If positions 0 to 2 show 0, 50 and 100,
        // a wanted 60 lands on 2.
        int position = Bar()->minimum();
        while (position < Bar()->maximum() && View().Number(position) < wanted)
            ++position;
        Bar()->setValue(position);
    }
    // With Number set, the bounds come from the view as well, so they match what currentValue
    // reports.
    QVariant maximumValue() const override { return View().Number ? View().Maximum : Bar()->maximum(); }
    QVariant minimumValue() const override { return View().Number ? View().Minimum : Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    TScrollBar* Bar() const { return static_cast<TScrollBar*>(widget()); }
    const TScrollBar::TValueView& View() const { return Bar()->ValueView(); }
};

QAccessibleInterface* AccessibleScrollBar(const QString& className, QObject* object)
{
    // Returns null for every other class, so Qt goes on to its other factories and to the default
    // interface.
    if (className == QLatin1String("zentrik::TScrollBar") && object->isWidgetType())
        return new TScrollBarAccessible(static_cast<TScrollBar*>(object));
    return nullptr;
}

} // namespace

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    // Parented to the bar so that it is deleted with it, since setStyle does not take ownership.
    auto* style = new PagingStyle;
    style->setParent(this);
    setStyle(style);
    setFocusPolicy(Qt::StrongFocus);
    setTracking(true);
    // The static local runs installFactory once per process, at the first bar built.
    static const bool accessible = [] {
        QAccessible::installFactory(AccessibleScrollBar);
        return true;
    }();
    (void)accessible;
}

void TScrollBar::SetValueView(TValueView view)
{
    valueView_ = std::move(view);
}

void TScrollBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        triggerAction(SliderSingleStepSub);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        triggerAction(SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        triggerAction(SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        triggerAction(SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        triggerAction(SliderToMinimum);
        break;
    case Qt::Key_End:
        triggerAction(SliderToMaximum);
        break;
    default:
        QScrollBar::keyPressEvent(event);
        return;
    }
    // Reached only for the keys handled above. Other keys go to QScrollBar and return before this
    // line.
    event->accept();
}

} // namespace zentrik
