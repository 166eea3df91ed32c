// Horizontal scroll bar with the panel's stepping rules: the arrow buttons, a
// click on the track beside the thumb and every navigation key move by the
// steps (Left/Up and Page Up lower, Right/Down and Page Down raise), Home and
// End go to the ends. Qt's own defaults differ: Up and Page Up raise a
// horizontal bar, and some styles jump to the pointer on a track click.
#pragma once

#include <QScrollBar>

namespace zentrik
{

class TScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit TScrollBar(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace zentrik
