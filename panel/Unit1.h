// The main window TForm1: owns every component and holds the event handlers.
#pragma once

#include "ComPort.h"
#include "EventGuard.h"
#include "Scaling.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QScreen;
class QTimer;

namespace zentrik
{

class TGlyphLabel;
class TImage;
class TPanel;
class TScrollBar;
class TSpeedButton;

// Every component carries its name as objectName ("ScrollBar1", "Label2",
// "Timer1", ...), and the window is "Form1", so tests and tools find them with
// findChild. The only choice left to the caller is the serial port to open.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(std::string port = DefaultPort, QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateComponents(std::string port);
    void ConnectHandlers();

    // The screen and the colour scheme: the whole window inside the work area
    // of its screen, scaled down where it does not fit, and its texts legible.
    void FitScreen(QPoint wanted);
    void FollowFrame();
    void LayOut(const TLayoutScale& scale);
    void ApplyColours();

    // Event handlers. They handle no errors: the guard at the edge of each
    // event does.
    void ScrollBar1Change();
    void Timer1Timer();
    void ComPort1RxChar(TComPort& Sender, int Count);
    void ComPort1Reconnect(TComPort& Sender);
    void SpeedButton1Click();

    // Posted by the link's watching thread: runs the waiting hand-over.
    Q_INVOKABLE void HandOver();

    TImage* Image1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TPanel* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    TScrollBar* ScrollBar1 = nullptr;
    TPanel* Panel2 = nullptr;
    TGlyphLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    std::unique_ptr<TComPort> ComPort1;
    QTimer* Timer1 = nullptr;
    QTimer* FrameWatch = nullptr; // looks for the frame once the window is shown

    TEventGuard Guard{this};

    // Each control's place and font as designed, for laying it out at a scale:
    // a label's size is its text's (an empty Geometry size), a control without
    // a font of its own takes the window's (a Font without a pixel size).
    struct TDesigned {
        QWidget* Widget;
        QRect Geometry;
        QFont Font;
    };
    std::vector<TDesigned> designed_;
    // Each text's designed colour, in the palette role it is drawn with.
    struct TTextColour {
        QWidget* Widget;
        QPalette::ColorRole Role;
        QColor Designed;
    };
    std::vector<TTextColour> textColours_;
    TLayoutScale scale_;
    QMargins frame_;                  // the frame the window was last fitted with
    QPoint slip_;                     // Qt's corner of that frame less the drawn one
    const QScreen* screen_ = nullptr; // the screen it was last fitted to
    QDeadlineTimer frameWatchEnd_;
    // The slider has been moved since start: a port that comes back is sent
    // its brightness, so that the device shows what the window shows.
    bool BrightnessSet = false;
};

} // namespace zentrik
