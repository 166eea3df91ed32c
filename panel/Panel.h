// Panel: a frame with a raised bevel. A repaint inside the bevel (a label
// changing its text) does not draw the bevel, which it could not touch.
#pragma once

#include <QFrame>

namespace zentrik
{

class TPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zentrik
