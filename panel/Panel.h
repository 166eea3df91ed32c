// A panel: a raised 1-pixel bevel around the controls it holds. Assistive
// technology sees it as a panel (a grouping), named by its accessible name.
#pragma once

#include <QFrame>

namespace zentrik
{

class TPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TPanel(QWidget* parent = nullptr);
};

} // namespace zentrik
