// Horizontal scroll bar with the panel's stepping rules: the arrow buttons, a
// click on the track beside the thumb and every navigation key move by the
// steps (Left/Up and Page Up lower, Right/Down and Page Down raise), Home and
// End go to the ends. Qt's own defaults differ: Up and Page Up raise a
// horizontal bar, and some styles jump to the pointer on a track click.
#pragma once

#include <QScrollBar>
#include <QString>

#include <functional>

namespace zentrik
{

class TScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit TScrollBar(QWidget* parent = nullptr);

    // How assistive technology reads the position: as the number shown for it
    // (from minimum to maximum of that number) and as its text. Without it, the
    // position itself is read. Setting a number from assistive technology moves
    // to the first position that shows at least that number.
    struct TValueView {
        std::function<int(int position)> Number;
        std::function<QString(int position)> Text;
        int Minimum = 0;
        int Maximum = 0;
    };
    void SetValueView(TValueView view);
    const TValueView& ValueView() const { return valueView_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TValueView valueView_;
};

} // namespace zentrik
