/*
 * An application-wide event filter records each message box at its show event, with how many boxes
 * were visible and whether the Form1 window was, then schedules its acknowledgement. The
 * constructor installs the filter and the destructor removes it, so only boxes shown during the
 * object's life are recorded.
 */
#include "ErrorBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace zentrik::test
{

ErrorBoxes::ErrorBoxes(std::function<std::chrono::milliseconds()> holdFor) : holdFor_(std::move(holdFor))
{
    qApp->installEventFilter(this);
}

ErrorBoxes::~ErrorBoxes()
{
    qApp->removeEventFilter(this);
}

QStringList ErrorBoxes::Texts() const
{
    QStringList texts;
    for (const ShownBox& box : shown_)
        texts << box.text;
    return texts;
}

bool ErrorBoxes::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QMessageBox*>(watched);
    // Other objects and events pass through, and returning false never swallows an event.
    if (!box || event->type() != QEvent::Show)
        return false;
    int openBoxes = 0;
    bool formVisible = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++openBoxes;
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible())
            formVisible = true;
    }
    shown_.push_back({box->text(), box->windowTitle(), box->icon(), static_cast<int>(box->buttons().size()),
                      openBoxes, formVisible});
    // The box's own event loop runs once show returns: acknowledge from there.
    const auto hold = holdFor_ ? holdFor_() : std::chrono::milliseconds(0);
    // The timer's context is the box, so it is dropped if the box goes first, and the QPointer
    // skips the callback when the recorder has gone.
    QTimer::singleShot(hold, box, [self = QPointer<ErrorBoxes>(this), box, text = box->text()] {
        if (self && self->OnShown)
            self->OnShown(text);
        // A box with an OK button is closed by clicking it; any other box is rejected, which ends
        // its own event loop.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    return false;
}

} // namespace zentrik::test
