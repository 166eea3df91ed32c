// Flat push button with a centred caption: no border until the pointer is over
// it (raised edge) or it is pressed (sunken edge, caption one pixel right and
// down). Its background is transparent and it never takes the keyboard focus.
#pragma once

#include <QAbstractButton>

namespace zentrik
{

class TSpeedButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zentrik
