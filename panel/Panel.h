// A panel: a raised 1-pixel bevel around the controls it holds, filled with
// the button face in the classic style and clear in the others. Assistive
// technology sees it as a panel (a grouping), named by its accessible name.
// A repaint inside the bevel (a label's new text) does not draw the bevel,
// which it could not touch.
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
