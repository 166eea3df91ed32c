// The main window TForm1: owns every component and holds the event handlers.
#pragma once

#include "ComPort.h"
#include "EventGuard.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QTimer;

namespace zentrik
{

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

private:
    void CreateComponents(std::string port);
    void ConnectHandlers();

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
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    std::unique_ptr<TComPort> ComPort1;
    QTimer* Timer1 = nullptr;

    TEventGuard Guard{this};
    // The slider has been moved since start: a port that comes back is sent
    // its brightness, so that the device shows what the window shows.
    bool BrightnessSet = false;
};

} // namespace zentrik
