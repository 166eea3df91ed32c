#include "Unit1.h"

#include "Application.h"
#include "DeviceProtocol.h"
#include "DialogFrame.h"
#include "GlyphLabel.h"
#include "Panel.h"
#include "Picture.h"
#include "PortLog.h"
#include "Scaling.h"
#include "ScrollBar.h"
#include "SpeedButton.h"

#include "Legibility.h"
#include "Placement.h"
#include <QFontInfo>
#include <QFontMetricsF>

#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMoveEvent>
#include <QScreen>
#include <QStyle>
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

template <class Label = QLabel> Label* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new Label(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Drawn in its own colour whatever the background role it inherits.
    label->setForegroundRole(QPalette::WindowText);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(text);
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

TPanel* MakePanel(QWidget* parent, const char* name)
{
    auto* panel = new TPanel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    return panel;
}

const QSize DesignedClientSize(976, 800);
const QPoint DesignedCorner(226, 117); // the frame's outer corner, which is not scaled

// Qt's own scaling is off (TApplication), so one pixel is one pixel.
int PixelsPerInch(const QScreen& screen)
{
    return qRound(screen.logicalDotsPerInch());
}

// The offscreen platform draws for no one: its screen, a fixed 800 × 600, is no
// user's, and nothing is fitted to it.
bool ScreensAreReal()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// What the window system draws round the client area. Before the window is
// shown it is not known yet: a caption and thin borders as the style draws them.
QMargins EstimatedFrame(const QWidget& window)
{
    const int border = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window);
    return {border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + border, border,
            border};
}

// What is drawn behind a widget: the background of the nearest one that fills
// its own (the widget itself if it does), in the window's current palette.
QColor Backdrop(const QWidget& widget, const QPalette& palette)
{
    const QWidget* filled = &widget;
    while (!filled->isWindow() && !filled->autoFillBackground() && filled->parentWidget() != nullptr)
        filled = filled->parentWidget();
    return palette.color(filled->backgroundRole());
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
    // The system window colour: the palette's base, white in the standard
    // schemes and dark in dark ones, following the desktop as it changes.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->SetPicture(QStringLiteral(":/picture.jpg"));

    SpeedButton1 = new TSpeedButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Вихід"));

    Panel1 = MakePanel(this, "Panel1");
    Label1 = MakeLabel<TGlyphLabel>(Panel1, "Label1", QStringLiteral("0 %"));
    Label4 = MakeLabel(Panel1, "Label4", QStringLiteral("Яскравість"));
    Label5 = MakeLabel(Panel1, "Label5", QStringLiteral("(+)"));
    Label6 = MakeLabel(Panel1, "Label6", QStringLiteral("(-)"));

    // Range and position are set before the change handler is attached, so
    // nothing is sent before the user moves the slider.
    ScrollBar1 = new TScrollBar(Panel1);
    ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
    ScrollBar1->setRange(MinPosition, MaxPosition);
    ScrollBar1->setValue(MinPosition);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    // Read out as the caption above it and the percent that Label1 shows.
    ScrollBar1->setAccessibleName(Label4->text());
    ScrollBar1->SetValueView({BrightnessPercent,
                              [](int position) { return QString::fromStdString(BrightnessText(position)); },
                              BrightnessPercent(MinPosition), BrightnessPercent(MaxPosition)});

    Panel2 = MakePanel(this, "Panel2");
    Label2 = MakeLabel<TGlyphLabel>(Panel2, "Label2", QStringLiteral("00"));
    Label3 = MakeLabel(Panel2, "Label3", QStringLiteral("Вольтметр"));
    // The panels have no caption of their own: assistive technology names them after the one they hold.
    Panel1->setAccessibleName(Label4->text());
    Panel2->setAccessibleName(Label3->text());

    designed_ = {
        {Image1, {16, 8, 457, 321}, {}},
        {SpeedButton1, {512, 472, 441, 305}, MakeFont(ExitFont)},
        {Panel1, {16, 344, 457, 449}, {}},
        {Label1, {128, 136, 0, 0}, FitStandIn(MakeFont(PercentFont), Label1->text())},
        {Label4, {120, 48, 0, 0}, MakeFont(CaptionFont)},
        {Label5, {368, 296, 0, 0}, MakeFont(CaptionFont)},
        {Label6, {56, 288, 0, 0}, MakeFont(CaptionFont)},
        {ScrollBar1, {104, 304, 265, 41}, {}},
        {Panel2, {504, 8, 457, 449}, {}},
        {Label2, {120, 176, 0, 0}, MakeFont(ReadingFont)},
        {Label3, {120, 56, 0, 0}, MakeFont(CaptionFont)},
    };
    textColours_ = {
        {SpeedButton1, QPalette::ButtonText, Green}, {Label1, QPalette::WindowText, Blue},
        {Label4, QPalette::WindowText, Red},         {Label5, QPalette::WindowText, Red},
        {Label6, QPalette::WindowText, Yellow},      {Label2, QPalette::WindowText, Blue},
        {Label3, QPalette::WindowText, Red},
    };
    ApplyColours();
    FrameWatch = new QTimer(this);
    FrameWatch->setInterval(50);
    frame_ = EstimatedFrame(*this);
    FitScreen(DesignedCorner);

    ComPort1 = std::make_unique<TComPort>();
    ComPort1->Port = std::move(port);
    // A device that goes away and comes back, or that is plugged in (or let go
    // by another program) after start, is taken back by the link.
    ComPort1->Reconnect = true;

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

    connect(FrameWatch, &QTimer::timeout, this, [this] {
        FollowFrame();
        if (frameWatchEnd_.hasExpired()) // a display without a window manager
            FrameWatch->stop();
    });
    // A screen whose work area or pixels per inch change refits the window on it.
    const auto watch = [this](QScreen* screen) {
        const auto refit = [this, screen] {
            if (screen == this->screen())
                FitScreen(DrawnFrame(*this).topLeft());
        };
        connect(screen, &QScreen::availableGeometryChanged, this, refit);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, refit);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, watch);

    ComPort1->OnRxChar = [this](TComPort& sender, int count) { ComPort1RxChar(sender, count); };
    ComPort1->OnReconnect = [this](TComPort& sender) { ComPort1Reconnect(sender); };
    ComPort1->OnTrace = LogLinkTrace;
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

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        ApplyColours();
    QWidget::changeEvent(event);
}

void TForm1::moveEvent(QMoveEvent* event)
{
    FollowFrame();
    QWidget::moveEvent(event);
}

void TForm1::showEvent(QShowEvent* event)
{
    // An X11 window manager frames the window after it is mapped and tells the
    // frame in a property, of which Qt sends no event: look for it a while.
    frameWatchEnd_.setRemainingTime(2000);
    FrameWatch->start();
    FollowFrame();
    QWidget::showEvent(event);
}

// Where the frame becomes known (the window manager has framed the window) or
// changes, the window is fitted again at its designed corner; where the window
// has gone to another screen (dragged there), it is fitted to that screen where
// it stands. A window without a frame yet (not framed so far, or on a display
// without a window manager) keeps the estimate it was fitted with.
void TForm1::FollowFrame()
{
    if (!isVisible())
        return;
    const QRect outer = DrawnFrame(*this);
    const QRect client = geometry();
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom());
    // Where move() puts the corner of the frame as Qt counts it, from the drawn one.
    const QPoint slip = pos() - outer.topLeft();
    if (!frame.isNull() && (frame != frame_ || slip != slip_)) {
        frame_ = frame;
        slip_ = slip;
        FitScreen(DesignedCorner);
    } else if (screen() != screen_) {
        FitScreen(outer.topLeft());
    }
    if (!frame.isNull())
        FrameWatch->stop();
}

// The window at the scale its screen asks for where its frame fits in the work
// area, else at the largest smaller one that does; the frame's corner where it
// is wanted, else as near it as the work area allows.
void TForm1::FitScreen(QPoint wanted)
{
    const QScreen* screen = isVisible() ? this->screen() : QGuiApplication::screenAt(wanted);
    if (screen == nullptr)
        screen = this->screen();
    const TLayoutScale screenScale = TLayoutScale::ForScreen(
        screen != nullptr ? PixelsPerInch(*screen) : DesignedPixelsPerInch, MakeFont(WindowFont));
    const QRect workArea = screen != nullptr && ScreensAreReal() ? screen->availableGeometry() : QRect();
    const TPlacement place = PlaceInWorkArea(screenScale, DesignedClientSize, frame_, workArea, wanted);
    screen_ = screen;
    if (!(place.Scale == scale_) || size() != place.Scale(DesignedClientSize))
        LayOut(place.Scale);
    const QPoint corner = place.Corner + slip_;
    if (pos() != corner)
        move(corner);
}

void TForm1::LayOut(const TLayoutScale& scale)
{
    scale_ = scale;
    setFixedSize(scale(DesignedClientSize));
    setFont(scale.WindowFont());
    for (const TDesigned& control : designed_) {
        if (control.Font.pixelSize() > 0)
            control.Widget->setFont(scale(control.Font));
        auto* label = qobject_cast<QLabel*>(control.Widget);
        if (label != nullptr && control.Geometry.size().isEmpty()) {
            label->move(scale(control.Geometry.topLeft()));
            SetCaption(label, label->text());
        } else {
            control.Widget->setGeometry(scale(control.Geometry));
        }
    }
}

// The designed colours under the standard scheme; under a dark or high-contrast
// one each text as legible as Legible makes it against what is behind it.
void TForm1::ApplyColours()
{
    const bool contrast = SchemeAsksForContrast(palette());
    for (const TTextColour& text : textColours_)
        SetColor(text.Widget, text.Role,
                 contrast ? Legible(text.Designed, Backdrop(*text.Widget, palette())) : text.Designed);
}

void TForm1::HandOver()
{
    Guard.Run([this] { ComPort1->ProcessHandOvers(); });
}

void TForm1::ScrollBar1Change()
{
    BrightnessSet = true;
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
    Label2->ShowText(QString::fromStdString(ReadingText(bytes.front())));
}

// Inside the link's hand-over of a port that came back: the line settings are
// in force and nothing has been sent on it yet; an error takes the link's error path.
void TForm1::ComPort1Reconnect(TComPort&)
{
    if (BrightnessSet)
        SendByte(*ComPort1, BrightnessCommand(ScrollBar1->value()));
}

void TForm1::SpeedButton1Click()
{
    close();
}

} // namespace zentrik
