#include "Unit1.h"

#include "Application.h"
#include "DeviceProtocol.h"
#include "DialogFrame.h"
#include "GlyphLabel.h"
#include "Panel.h"
#include "Picture.h"
#include "Scaling.h"
#include "ScrollBar.h"
#include "SpeedButton.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>

// The resources live in a static library: register them before first use.
static void InitAssets()
{
    Q_INIT_RESOURCE(assets);
}

namespace zentrik
{

namespace
{

struct FontSpec {
    const char* family;
    int pixelSize;
    bool bold;
    bool italic;
};

constexpr FontSpec WindowFont{"MS Sans Serif", 11, false, false};
constexpr FontSpec ExitFont{"Times New Roman", 133, true, false};
constexpr FontSpec CaptionFont{"Times New Roman", 48, true, false};
constexpr FontSpec PercentFont{"GOST type B", 112, false, true};
constexpr FontSpec ReadingFont{"Times New Roman", 112, false, true};

const QColor Green(0, 128, 0);
const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);
const QColor Yellow(255, 255, 0);

// The percent's family is drawn by a stand-in where it is not installed
// (assets/fonts/zentrik-fonts.conf). The stand-in's releases differ in width:
// osifont's figures are a fifth narrower from its 2022-10 release on (Debian 13),
// which also brings an italic face of its own, narrower still. The stand-in is
// stretched so that the start-up text has the advance the window is designed
// with (that of osifont 2022-02, Debian 12); the family itself, once installed,
// is drawn as it is.
constexpr const char* PercentStandIn = "osifont";
constexpr double PercentStartUpAdvance = 3616.0 / 2048; // of "0 %", in ems of the pixel size

QFont FitStandIn(QFont font, const QString& startUpText)
{
    if (QFontInfo(font).family() != QLatin1String(PercentStandIn))
        return font;
    const double advance = QFontMetricsF(font).horizontalAdvance(startUpText);
    if (advance <= 0)
        return font;
    const int stretch = qRound(100 * PercentStartUpAdvance * font.pixelSize() / advance);
    if (stretch != 100)
        font.setStretch(std::clamp(stretch, 50, 200));
    return font;
}

QFont MakeFont(const FontSpec& style)
{
    QFont font(QString::fromLatin1(style.family));
    font.setPixelSize(style.pixelSize);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    return font;
}

void SetColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// Labels size themselves to their text and grow to the right; the panel cuts
// what passes its edge.
void SetCaption(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

template <class Label = QLabel>
QLabel* MakeLabel(QWidget* parent, const TLayoutScale& scale, const char* name, QPoint topLeft,
                  const QString& text, const FontSpec& font, const QColor& color)
{
    auto* label = new Label(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(scale(MakeFont(font)));
    SetColor(label, QPalette::WindowText, color);
    // Drawn in that colour whatever the background role it inherits.
    label->setForegroundRole(QPalette::WindowText);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(scale(topLeft));
    SetCaption(label, text);
    return label;
}

// Sends one byte. A byte the line did not take within the write time-out is a
// failed write: the window must not show what the device never got.
void SendByte(TComPort& port, std::uint8_t byte)
{
    if (port.SendBytes({byte}) != 1)
        throw TComPort::ShortWriteError();
}

// Sends one byte if the line takes it now. A line that does not (the device
// stopped reading) fails the write at once instead of holding the window for
// a time-out on every tick; the next tick tries again.
void TrySendByte(TComPort& port, std::uint8_t byte)
{
    if (port.TrySendBytes({byte}) != 1)
        throw TComPort::ShortWriteError();
}

TPanel* MakePanel(QWidget* parent, const TLayoutScale& scale, const char* name, QRect geometry)
{
    auto* panel = new TPanel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(scale(geometry));
    return panel;
}

// The screen the window is about to open on; its pixels per inch decide the
// scaling. Qt's own scaling is off (TApplication), so one pixel is one pixel.
int ScreenPixelsPerInch(const QWidget& window)
{
    const QScreen* screen = window.screen();
    return screen != nullptr ? qRound(screen->logicalDotsPerInch()) : DesignedPixelsPerInch;
}

} // namespace

TForm1::TForm1(std::string port, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
{
    CreateComponents(std::move(port));
    ConnectHandlers();
    ScrollBar1->setFocus();
    // Every component exists and every handler is attached: a box shown from
    // here runs timer ticks and hand-overs on a complete window.
    Guard.Open([this] { ComPort1->Open(); });
}

TForm1::~TForm1()
{
    // The timer stops first; closing the link runs a hand-over already waiting
    // while the labels still exist. Calls posted by the watching thread are
    // removed with this object.
    Timer1->stop();
    Guard.Run([this] { ComPort1->Close(); });
}

void TForm1::CreateComponents(std::string port)
{
    InitAssets();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zentrik"));
    MakeDialogFrame(*this);
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    const TLayoutScale scale = TLayoutScale::ForScreen(ScreenPixelsPerInch(*this), MakeFont(WindowFont));
    setFixedSize(scale(QSize(976, 800)));
    move(226, 117); // the outer corner, which is not scaled
    setFont(scale.WindowFont());
    // The system window colour: the palette's base, white in the standard
    // schemes and dark in dark ones, following the desktop as it changes.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(scale(QRect(16, 8, 457, 321)));
    Image1->SetPicture(QImage(QStringLiteral(":/picture.jpg")));

    SpeedButton1 = new TSpeedButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(scale(QRect(512, 472, 441, 305)));
    SpeedButton1->setText(QStringLiteral("Вихід"));
    SpeedButton1->setFont(scale(MakeFont(ExitFont)));
    SetColor(SpeedButton1, QPalette::ButtonText, Green);

    Panel1 = MakePanel(this, scale, "Panel1", {16, 344, 457, 449});
    Label1 =
        MakeLabel<TGlyphLabel>(Panel1, scale, "Label1", {128, 136}, QStringLiteral("0 %"), PercentFont, Blue);
    Label1->setFont(FitStandIn(Label1->font(), Label1->text()));
    Label1->adjustSize();
    Label4 = MakeLabel(Panel1, scale, "Label4", {120, 48}, QStringLiteral("Яскравість"), CaptionFont, Red);
    Label5 = MakeLabel(Panel1, scale, "Label5", {368, 296}, QStringLiteral("(+)"), CaptionFont, Red);
    Label6 = MakeLabel(Panel1, scale, "Label6", {56, 288}, QStringLiteral("(-)"), CaptionFont, Yellow);

    // Range and position are set before the change handler is attached, so
    // nothing is sent before the user moves the slider.
    ScrollBar1 = new TScrollBar(Panel1);
    ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
    ScrollBar1->setGeometry(scale(QRect(104, 304, 265, 41)));
    ScrollBar1->setRange(MinPosition, MaxPosition);
    ScrollBar1->setValue(MinPosition);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    // Read out as the caption above it and the percent that Label1 shows.
    ScrollBar1->setAccessibleName(Label4->text());
    ScrollBar1->SetValueView({BrightnessPercent,
                              [](int position) { return QString::fromStdString(BrightnessText(position)); },
                              BrightnessPercent(MinPosition), BrightnessPercent(MaxPosition)});

    Panel2 = MakePanel(this, scale, "Panel2", {504, 8, 457, 449});
    Label2 =
        MakeLabel<TGlyphLabel>(Panel2, scale, "Label2", {120, 176}, QStringLiteral("00"), ReadingFont, Blue);
    Label3 = MakeLabel(Panel2, scale, "Label3", {120, 56}, QStringLiteral("Вольтметр"), CaptionFont, Red);
    // The panels have no caption of their own: assistive technology names them after the one they hold.
    Panel1->setAccessibleName(Label4->text());
    Panel2->setAccessibleName(Label3->text());

    ComPort1 = std::make_unique<TComPort>();
    ComPort1->Port = std::move(port);

    // Ticking from here on; its handler is attached before any event is taken.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(50);
    Timer1->start();
}

void TForm1::ConnectHandlers()
{
    connect(Timer1, &QTimer::timeout, this, [this] { Guard.Poll([this] { Timer1Timer(); }); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this,
            [this] { Guard.Run([this] { ScrollBar1Change(); }); });
    connect(SpeedButton1, &QAbstractButton::clicked, this,
            [this] { Guard.Run([this] { SpeedButton1Click(); }); });

    ComPort1->OnRxChar = [this](TComPort& sender, int count) { ComPort1RxChar(sender, count); };
    // Watching thread. Invoked by name so that nothing built on this thread is
    // used on the user-interface thread; the call dies with the window.
    ComPort1->OnWake = [this] { QMetaObject::invokeMethod(this, "HandOver", Qt::QueuedConnection); };
    // Called from inside a hand-over: the box opens once the hand-over is done.
    ComPort1->OnError = [this](const std::exception& error) {
        QMetaObject::invokeMethod(
            this, [this, message = QString::fromUtf8(error.what())] { Guard.LinkFailure(message); },
            Qt::QueuedConnection);
    };
}

void TForm1::HandOver()
{
    Guard.Run([this] { ComPort1->ProcessHandOvers(); });
}

void TForm1::ScrollBar1Change()
{
    SendByte(*ComPort1, BrightnessCommand(ScrollBar1->value()));
    SetCaption(Label1, QString::fromStdString(BrightnessText(ScrollBar1->value())));
}

void TForm1::Timer1Timer()
{
    TrySendByte(*ComPort1, PollRequest);
}

void TForm1::ComPort1RxChar(TComPort&, int)
{
    const ByteString bytes = ComPort1->ReadBytes(1);
    if (bytes.empty())
        return;
    Guard.ReceptionWorked();
    SetCaption(Label2, QString::fromStdString(ReadingText(bytes.front())));
}

void TForm1::SpeedButton1Click()
{
    close();
}

} // namespace zentrik
