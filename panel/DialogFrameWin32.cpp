#include "DialogFrame.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <windows.h>

#include <dwmapi.h>

namespace zentrik
{

namespace
{

// The system menu of a window without a sizing border and without minimise and
// maximise boxes still lists Restore, Size, Minimize and Maximize (greyed) and
// their separator: a dialog's lists Move and Close only.
void KeepMoveAndClose(HWND window)
{
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr)
        return;
    for (const UINT command : {UINT(SC_RESTORE), UINT(SC_SIZE), UINT(SC_MINIMIZE), UINT(SC_MAXIMIZE)})
        DeleteMenu(menu, command, MF_BYCOMMAND);
    // What is left is Move, a separator, Close: the separator goes too.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
        if (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR)
            DeleteMenu(menu, UINT(i), MF_BYPOSITION);
    }
}

class TSystemMenuKeeper : public QObject
{
public:
    explicit TSystemMenuKeeper(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent whenever Qt makes the window's system window (first at show).
        if (event->type() == QEvent::WinIdChange) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->internalWinId() != 0)
                KeepMoveAndClose(reinterpret_cast<HWND>(window->internalWinId()));
        }
        return false;
    }
};

} // namespace

void MakeDialogFrame(QWidget& window)
{
    window.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    new TSystemMenuKeeper(window);
}

QRect DrawnFrame(const QWidget& window)
{
    const auto handle = reinterpret_cast<HWND>(window.internalWinId());
    if (handle == nullptr)
        return window.geometry();
    // The desktop window manager's bounds are the frame as drawn; the window's
    // rectangle also holds the invisible border that the manager keeps round a
    // window for resizing. Without the manager (no composition, or Wine, which
    // leaves the call unimplemented) the window's rectangle is the frame.
    RECT drawn{};
    if (FAILED(DwmGetWindowAttribute(handle, DWMWA_EXTENDED_FRAME_BOUNDS, &drawn, sizeof drawn)) ||
        IsRectEmpty(&drawn)) {
        if (!GetWindowRect(handle, &drawn))
            return window.geometry();
    }
    return {QPoint(drawn.left, drawn.top), QSize(drawn.right - drawn.left, drawn.bottom - drawn.top)};
}

} // namespace zentrik
