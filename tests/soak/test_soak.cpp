// Randomized soak of the panel against the simulated device.
//
//   test_soak [--seed N] [--seconds S] [--steps N] [--verbose]
//
// One seed decides every action: slider keys, arrow-button and track clicks,
// drags, pauses, and the device's phases (answering, silent, delayed answers,
// floods of random bytes, bursts), and finally the hang-up with the slider
// moved a while longer. The run lasts S seconds (default 10), or exactly N
// steps before the hang-up when --steps is given, which is how a failure is
// replayed: the same seed and step count give the same actions. Only the
// timing of the device and the event loop differs between runs.
//
// After every step it checks what the device received, the slider's changes,
// both labels and the error boxes; at the end of every device phase it lets the
// line go quiet and checks the exact counts. The first failure stops the run
// with the seed, the step and the command line that replays it.
#include "Application.h"
#include "DeviceProtocol.h"
#include "DeviceSim.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zentrik::sim::Bytes;
using zentrik::sim::DeviceSim;

constexpr auto Generous = std::chrono::milliseconds(60s);

struct Options {
    std::uint64_t seed = 0;
    double seconds = 10;
    long steps = -1; // steps before the hang-up; negative: as many as fit in seconds
    bool verbose = false;
};

class SoakFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <typename... Parts> std::string Text(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

std::string Quote(const QString& text)
{
    return '"' + text.toStdString() + '"';
}

// QTest takes the point (0, 0) for "the widget's centre": the pointer goes one
// pixel lower instead.
QPoint Pointable(QPoint at)
{
    return at.isNull() ? QPoint(0, 1) : at;
}

// Processes events until done() holds; false after the timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Generous)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QTest::qWait(1);
    }
    return true;
}

// Acknowledges every error box from inside its own event loop and records it.
// Each box stays open for a random while, as for a user reading it, so that
// ticks, hand-overs and further errors come while it is on screen.
class BoxWatcher : public QObject
{
public:
    struct Box {
        QString text;
        QString title;
        int open; // message boxes visible when it appeared
    };

    explicit BoxWatcher(std::uint64_t seed) : random_(seed)
    {
        connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
        timer_.start(2);
    }
    const std::vector<Box>& Shown() const { return shown_; }

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box != holding_) {
            int open = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                    ++open;
            shown_.push_back({box->text(), box->windowTitle(), open});
            holding_ = box;
            until_ =
                Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random_));
        }
        if (Clock::now() < until_)
            return;
        holding_ = nullptr;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    std::mt19937_64 random_;
    QTimer timer_;
    std::vector<Box> shown_;
    QMessageBox* holding_ = nullptr;
    Clock::time_point until_;
};

// The link's reports of the unplugged line: the watcher's, and that of a
// hand-over the hang-up cut short (reading, or counting the waiting bytes).
const QString UnplugReport = QStringLiteral("ReadFile function failed");
const QString CountFailure = QStringLiteral("ClearCommError function failed");
const QString WriteFailure = QStringLiteral("WriteFile function failed");

class Soak
{
public:
    explicit Soak(const Options& options);
    int Run();

private:
    // One change of the slider as the window handled it: the position and
    // Label1 right after the change handler ran.
    struct Change {
        int position;
        QString label1;
    };

    struct Phase {
        bool silent = false;
        int delayMs = 0;
        std::size_t flood = 0;
    };

    void Setup();
    void MainStage();
    void HangUpStage();
    void Finish();

    // Actions; each returns the positions the slider is expected to report.
    void RandomStep();
    std::vector<int> PressKey();
    std::vector<int> ClickPart(QStyle::SubControl part);
    std::vector<int> Drag();
    void DeviceBurst();
    void Pause(int ms);
    void StartPhase();

    // Checks.
    void CheckStep(const std::vector<int>& expected);
    void CheckDevice();
    void CheckLabel2();
    void CheckBoxes();
    void Settle();

    void ConsumeSent();
    int Next(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
    QStyleOptionSlider SliderOption() const;
    QRect PartRect(QStyle::SubControl part) const;
    QStyle::SubControl HitTest(QPoint at) const;
    void Note(std::string action);
    [[noreturn]] void Fail(const std::string& what) const { throw SoakFailure(what); }

    Options options_;
    std::mt19937_64 random_;
    std::unique_ptr<DeviceSim> sim_;
    std::unique_ptr<BoxWatcher> boxes_;
    std::unique_ptr<zentrik::TForm1> form_;
    QScrollBar* slider_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    std::array<QString, 256> readingTexts_;

    long step_ = 0;
    long mainSteps_ = 0;
    std::deque<std::string> recent_;
    Phase phase_;
    int phaseLeft_ = 0;
    long settles_ = 0;

    // The window, as seen from the outside.
    std::vector<Change> changes_;
    std::size_t changesChecked_ = 0;
    long ticks_ = 0;
    int position_ = zentrik::MinPosition; // where the slider should be

    // The device's side.
    std::size_t receivedSeen_ = 0;
    std::vector<int> commands_; // brightness bytes received, as positions
    long polls_ = 0;
    std::size_t sentSeen_ = 0;
    std::array<bool, 256> everSent_{};
    int lastSent_ = -1;
    bool label2Set_ = false;

    // The hang-up.
    bool hungUp_ = false;
    bool hungUpQuiet_ = false;
    std::size_t changesAtHangUp_ = 0;
    QString label1AtHangUp_;
    QString label2AtHangUp_;
    std::size_t boxesChecked_ = 0;
    int unplugReports_ = 0;
    int countReports_ = 0;
    int writeReports_ = 0;
};

Soak::Soak(const Options& options) : options_(options), random_(options.seed)
{
    for (int b = 0; b < 256; ++b)
        readingTexts_[static_cast<std::size_t>(b)] =
            QString::fromStdString(zentrik::ReadingText(static_cast<std::uint8_t>(b)));
}

int Soak::Run()
{
    const auto started = Clock::now();
    std::cout << "soak: seed " << options_.seed << ", "
              << (options_.steps >= 0 ? Text(options_.steps, " steps") : Text(options_.seconds, " s"))
              << std::endl;
    try {
        Setup();
        MainStage();
        HangUpStage();
        Finish();
    } catch (const SoakFailure& failure) {
        std::cout << "soak: FAILED at step " << step_ << " (seed " << options_.seed << "): " << failure.what()
                  << "\nsoak: the last steps:\n";
        for (const std::string& line : recent_)
            std::cout << "  " << line << '\n';
        const long replaySteps = hungUp_ ? mainSteps_ : step_;
        std::cout << "soak: replay with: test_soak --seed " << options_.seed << " --steps " << replaySteps
                  << " --verbose" << std::endl;
        // The window and the device go without further checks.
        form_.reset();
        return 1;
    }
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "soak: passed, seed " << options_.seed << ": " << step_ << " steps (" << mainSteps_
              << " before the hang-up) in " << took << " s; " << changes_.size() << " slider changes, "
              << polls_ << " polls, " << sentSeen_ << " bytes from the device, " << settles_
              << " quiet checks; hung up on a " << (hungUpQuiet_ ? "quiet" : "busy") << " line, then "
              << boxes_->Shown().size() << " error boxes" << std::endl;
    return 0;
}

void Soak::Setup()
{
    zentrik::sim::DeviceSimOptions device;
    device.seed = static_cast<unsigned>(random_());
    sim_ = std::make_unique<DeviceSim>(device);
    boxes_ = std::make_unique<BoxWatcher>(random_());
    form_ = std::make_unique<zentrik::TForm1>(sim_->SlavePath());
    slider_ = form_->findChild<QScrollBar*>(QStringLiteral("ScrollBar1"));
    label1_ = form_->findChild<QLabel*>(QStringLiteral("Label1"));
    label2_ = form_->findChild<QLabel*>(QStringLiteral("Label2"));
    auto* timer = form_->findChild<QTimer*>(QStringLiteral("Timer1"));
    if (!slider_ || !label1_ || !label2_ || !timer)
        Fail("the window lacks ScrollBar1, Label1, Label2 or Timer1");

    // Connected after the window's own handlers, so these run once they are done:
    // the change has been sent and Label1 set, the poll has been written.
    QObject::connect(slider_, &QScrollBar::valueChanged, form_.get(), [this](int position) {
        changes_.push_back({position, label1_->text()});
    });
    QObject::connect(timer, &QTimer::timeout, form_.get(), [this] { ++ticks_; });

    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        Fail("the window was not shown");
    CheckBoxes();
    if (slider_->value() != 0 || label1_->text() != QStringLiteral("0 %") ||
        label2_->text() != QStringLiteral("00"))
        Fail("the window did not start at position 0 with \"0 %\" and \"00\"");
    StartPhase();
}

void Soak::MainStage()
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options_.seconds));
    while (options_.steps >= 0 ? step_ < options_.steps : Clock::now() < end) {
        ++step_;
        if (phaseLeft_-- == 0) {
            Settle();
            StartPhase();
        }
        RandomStep();
    }
    mainSteps_ = step_;
}

void Soak::HangUpStage()
{
    ++step_;
    // Either from a quiet line, where Label2 must then keep the last reading, or
    // in the middle of whatever the device is doing.
    hungUpQuiet_ = Chance(0.5);
    if (hungUpQuiet_)
        Settle();
    Note(hungUpQuiet_ ? "hang up (quiet line)" : "hang up (busy line)");
    CheckDevice();
    changesAtHangUp_ = changes_.size();
    label1AtHangUp_ = label1_->text();
    label2AtHangUp_ = label2_->text();
    sim_->HangUp();
    hungUp_ = true;
    ConsumeSent();

    // The slider goes on at once: its failures meet the unplug report and the
    // failing polls on the way to the screen.
    const int steps = Next(20, 60);
    for (int i = 0; i < steps; ++i) {
        ++step_;
        RandomStep();
    }
    ++step_;
    Note("wait for the reports");
    // The outage is shown by the link's report or by the first failing poll,
    // whichever comes first; a failed change of the slider shows the poll's text.
    if (!WaitUntil([&] {
            CheckBoxes();
            return unplugReports_ + countReports_ + writeReports_ > 0;
        }))
        Fail("the hang-up was not reported");
    // The polls fail from the hang-up on; more ticks make sure they did, and
    // give the link's report time to arrive.
    const long ticks = ticks_ + 20;
    if (!WaitUntil([&] { return ticks_ >= ticks; }))
        Fail("the timer stopped ticking after the hang-up");
    CheckStep({});
}

void Soak::Finish()
{
    Note("close the window");
    CheckBoxes();
    const std::size_t changesAfter = changes_.size() - changesAtHangUp_;
    // The hang-up is one outage, shown once: by the watcher's report, by a
    // hand-over that failed on a busy line, or by the first failing poll. Every
    // failed change is shown too; the failing poll's box may be missing when
    // the same text was on screen for a change.
    const int outage = unplugReports_ + countReports_;
    const auto writes = static_cast<std::size_t>(writeReports_);
    if (outage > 1 || writes < changesAfter || writes + static_cast<std::size_t>(outage) > changesAfter + 1 ||
        writes + static_cast<std::size_t>(outage) == 0)
        Fail(Text("the hang-up of a ", hungUpQuiet_ ? "quiet" : "busy", " line was reported ", unplugReports_,
                  " times, the count of waiting bytes failed ", countReports_, " times, and ", writeReports_,
                  " write failures were shown for ", changesAfter, " slider changes and the poll"));
    form_.reset();
    if (boxes_->Shown().size() != boxesChecked_)
        Fail(Text("an error box while closing: ", Quote(boxes_->Shown().back().text)));
}

void Soak::Note(std::string action)
{
    action = Text("step ", step_, ": ", action);
    if (options_.verbose)
        std::cout << action << std::endl;
    recent_.push_back(std::move(action));
    if (recent_.size() > 12)
        recent_.pop_front();
}

void Soak::StartPhase()
{
    phase_ = {};
    phase_.silent = Chance(0.25);
    if (Chance(0.35))
        phase_.delayMs = Next(1, 300);
    if (Chance(0.3))
        phase_.flood = static_cast<std::size_t>(Next(1, 5000));
    phaseLeft_ = Next(5, 50);
    const auto floodSeed = static_cast<unsigned>(random_());
    Note(Text("device phase: ", phase_.silent ? "silent" : "answering", ", delay ", phase_.delayMs,
              " ms, flood ", phase_.flood, " bytes, for ", phaseLeft_, " steps"));
    sim_->SetSilent(phase_.silent);
    sim_->SetDelay(std::chrono::milliseconds(phase_.delayMs));
    if (phase_.flood > 0)
        sim_->Flood(phase_.flood, floodSeed);
}

void Soak::RandomStep()
{
    const int roll = Next(0, 99);
    std::vector<int> expected;
    if (roll < 45) {
        expected = PressKey();
    } else if (roll < 60) {
        expected = ClickPart(Chance(0.5) ? QStyle::SC_ScrollBarSubLine : QStyle::SC_ScrollBarAddLine);
    } else if (roll < 75) {
        expected = ClickPart(Chance(0.5) ? QStyle::SC_ScrollBarSubPage : QStyle::SC_ScrollBarAddPage);
    } else if (roll < 87) {
        expected = Drag();
    } else if (roll < 93) {
        DeviceBurst();
    } else {
        const int ms = Next(1, 120);
        Note(Text("pause ", ms, " ms"));
        Pause(ms);
    }
    // Some steps follow each other at once, others let the loop run a little.
    if (Chance(0.6))
        Pause(Next(0, 20));
    CheckStep(expected);
}

void Soak::Pause(int ms)
{
    if (ms == 0)
        QCoreApplication::processEvents();
    else
        QTest::qWait(ms);
}

std::vector<int> Soak::PressKey()
{
    static const struct {
        Qt::Key key;
        const char* name;
        int step; // 0: to an end
        int end;
    } keys[] = {
        {Qt::Key_Left, "Left", -1, 0},
        {Qt::Key_Up, "Up", -1, 0},
        {Qt::Key_PageUp, "PageUp", -1, 0},
        {Qt::Key_Right, "Right", 1, 0},
        {Qt::Key_Down, "Down", 1, 0},
        {Qt::Key_PageDown, "PageDown", 1, 0},
        {Qt::Key_Home, "Home", 0, zentrik::MinPosition},
        {Qt::Key_End, "End", 0, zentrik::MaxPosition},
    };
    const auto& key = keys[Next(0, static_cast<int>(std::size(keys)) - 1)];
    Note(Text("key ", key.name, " at ", position_));
    const int to = key.step == 0
                       ? key.end
                       : std::clamp(position_ + key.step, zentrik::MinPosition, zentrik::MaxPosition);
    QTest::keyClick(slider_, key.key);
    std::vector<int> expected;
    if (to != position_)
        expected.push_back(to);
    position_ = to;
    return expected;
}

// The slider's style option, as the slider makes it for painting and hit tests.
QStyleOptionSlider Soak::SliderOption() const
{
    QStyleOptionSlider option;
    option.initFrom(slider_);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider_->orientation();
    option.minimum = slider_->minimum();
    option.maximum = slider_->maximum();
    option.sliderPosition = slider_->sliderPosition();
    option.sliderValue = slider_->value();
    option.singleStep = slider_->singleStep();
    option.pageStep = slider_->pageStep();
    option.upsideDown = slider_->invertedAppearance();
    option.state |= QStyle::State_Horizontal;
    return option;
}

QRect Soak::PartRect(QStyle::SubControl part) const
{
    const QStyleOptionSlider option = SliderOption();
    return slider_->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, slider_);
}

QStyle::SubControl Soak::HitTest(QPoint at) const
{
    const QStyleOptionSlider option = SliderOption();
    return slider_->style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, at, slider_);
}

std::vector<int> Soak::ClickPart(QStyle::SubControl part)
{
    const bool lower = part == QStyle::SC_ScrollBarSubLine || part == QStyle::SC_ScrollBarSubPage;
    const bool track = part == QStyle::SC_ScrollBarSubPage || part == QStyle::SC_ScrollBarAddPage;
    const QRect rect = PartRect(part);
    // A point anywhere in the part; the draw is made even when the part is empty
    // (the thumb at that end), so the actions stay the same for a seed.
    const QPoint at = Pointable(QPoint(rect.left() + Next(0, std::max(0, rect.width() - 1)),
                                       rect.top() + Next(0, std::max(0, rect.height() - 1))));
    if (rect.isEmpty() || HitTest(at) != part)
        return PressKey(); // nothing of that part to click
    Note(Text("click ", track ? "track " : "arrow ", lower ? "low" : "high", " at ", at.x(), ",", at.y(),
              " from ", position_));
    QTest::mouseClick(slider_, Qt::LeftButton, Qt::NoModifier, at);
    const int to = std::clamp(position_ + (lower ? -1 : 1), zentrik::MinPosition, zentrik::MaxPosition);
    std::vector<int> expected;
    if (to != position_)
        expected.push_back(to);
    position_ = to;
    return expected;
}

std::vector<int> Soak::Drag()
{
    const QRect thumb = PartRect(QStyle::SC_ScrollBarSlider);
    QPoint at = Pointable(QPoint(thumb.left() + Next(0, std::max(0, thumb.width() - 1)),
                                 thumb.top() + Next(0, std::max(0, thumb.height() - 1))));
    const int moves = Next(1, 40);
    if (thumb.isEmpty() || HitTest(at) != QStyle::SC_ScrollBarSlider)
        return PressKey();
    Note(Text("drag from ", position_, " at ", at.x(), ",", at.y(), ", ", moves, " moves"));
    // The positions the thumb passes, read after every move: each is one change.
    std::vector<int> expected;
    QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, at);
    if (slider_->value() != position_)
        Fail(Text("pressing the thumb moved the slider from ", position_, " to ", slider_->value()));
    for (int i = 0; i < moves; ++i) {
        const int size = Next(0, 9);
        const int dx = size < 7 ? Next(-4, 4) : size < 9 ? Next(-30, 30) : Next(-300, 300);
        const int dy = Chance(0.8) ? 0 : Next(-60, 60);
        at = Pointable(at + QPoint(dx, dy));
        const int before = slider_->value();
        QTest::mouseMove(slider_, at);
        const int now = slider_->value();
        if (now != before)
            expected.push_back(now);
        // Along the bar the thumb follows the pointer's direction.
        if (dy == 0 && slider_->rect().contains(0, at.y()) &&
            (dx > 0 ? now < before : dx < 0 && now > before))
            Fail(Text("a drag by ", dx, " pixels moved the slider from ", before, " to ", now));
        if (Chance(0.3))
            Pause(Next(0, 15));
    }
    const int beforeRelease = slider_->value();
    QTest::mouseRelease(slider_, Qt::LeftButton, Qt::NoModifier, at);
    if (slider_->value() != beforeRelease)
        Fail(Text("releasing the thumb moved the slider from ", beforeRelease, " to ", slider_->value()));
    position_ = slider_->value();
    if (position_ < zentrik::MinPosition || position_ > zentrik::MaxPosition)
        Fail(Text("the drag left the slider at ", position_));
    return expected;
}

void Soak::DeviceBurst()
{
    // Often the values a line or a reader is most likely to mishandle: zero,
    // the poll byte, XON, XOFF and 255.
    static constexpr std::uint8_t Edges[] = {0x00, 0x02, 0x11, 0x13, 0xff};
    Bytes bytes(static_cast<std::size_t>(Next(1, 8)));
    for (auto& b : bytes)
        b = Chance(0.3) ? Edges[Next(0, static_cast<int>(std::size(Edges)) - 1)]
                        : static_cast<std::uint8_t>(Next(0, 255));
    Note(Text("device sends ", bytes.size(), " bytes"));
    sim_->Send(bytes);
}

void Soak::CheckStep(const std::vector<int>& expected)
{
    if (slider_->value() != position_)
        Fail(Text("the slider is at ", slider_->value(), ", expected ", position_));

    // The slider reported exactly the positions it took, and Label1 followed
    // every change that was sent (before the hang-up) and none after it.
    std::vector<int> reported;
    for (std::size_t i = changesChecked_; i < changes_.size(); ++i)
        reported.push_back(changes_[i].position);
    if (reported != expected) {
        std::string list;
        for (int p : reported)
            list += Text(' ', p);
        std::string wanted;
        for (int p : expected)
            wanted += Text(' ', p);
        Fail(Text("the slider reported changes [", list, " ] for positions [", wanted, " ]"));
    }
    for (; changesChecked_ < changes_.size(); ++changesChecked_) {
        const Change& change = changes_[changesChecked_];
        const QString want =
            hungUp_ ? label1AtHangUp_ : QString::fromStdString(zentrik::BrightnessText(change.position));
        if (change.label1 != want)
            Fail(Text("after the change to ", change.position, " Label1 shows ", Quote(change.label1),
                      ", expected ", Quote(want)));
    }
    const QString label1 =
        hungUp_ ? label1AtHangUp_ : QString::fromStdString(zentrik::BrightnessText(slider_->value()));
    if (label1_->text() != label1)
        Fail(Text("Label1 shows ", Quote(label1_->text()), ", expected ", Quote(label1)));

    CheckDevice();
    CheckLabel2();
    CheckBoxes();
}

// What the device received: only polls and brightness bytes, the brightness
// bytes being the positions the slider reported, in order. Everything sent has
// been written before the step returned; the device may still be reading it.
void Soak::CheckDevice()
{
    const std::size_t sentChanges = hungUp_ ? changesAtHangUp_ : changes_.size();
    const auto deadline = Clock::now() + Generous;
    for (;;) {
        for (const auto& byte : sim_->Received(receivedSeen_)) {
            ++receivedSeen_;
            if (byte.value == zentrik::PollRequest) {
                ++polls_;
                continue;
            }
            if (byte.value < zentrik::BrightnessCommand(zentrik::MinPosition) ||
                byte.value > zentrik::BrightnessCommand(zentrik::MaxPosition))
                Fail(Text("the device received the byte ", int(byte.value)));
            const std::size_t index = commands_.size();
            commands_.push_back(byte.value - zentrik::BrightnessCommand(zentrik::MinPosition));
            if (index >= sentChanges)
                Fail(Text("the device received the brightness byte ", int(byte.value),
                          " beyond the slider's ", sentChanges, " changes"));
            if (commands_[index] != changes_[index].position)
                Fail(Text("brightness byte ", index + 1, " is ", int(byte.value), ", for position ",
                          commands_[index], ", but the slider took ", changes_[index].position));
        }
        if (polls_ > ticks_)
            Fail(Text("the device received ", polls_, " polls in ", ticks_, " timer ticks"));
        if (commands_.size() == sentChanges)
            return;
        if (hungUp_)
            Fail(Text("the device got ", commands_.size(), " of the ", sentChanges,
                      " brightness bytes sent before the hang-up"));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !sim_->WaitForReceived(receivedSeen_ + 1, left))
            Fail(Text("the device got only ", commands_.size(), " of ", sentChanges, " brightness bytes"));
    }
}

void Soak::ConsumeSent()
{
    for (std::uint8_t b : sim_->SentBytes(sentSeen_)) {
        everSent_[b] = true;
        lastSent_ = b;
        ++sentSeen_;
    }
}

// Label2 shows "00" until the first reading and then the text of a byte the
// device did send; after a hang-up from a quiet line it keeps its text.
void Soak::CheckLabel2()
{
    ConsumeSent();
    const QString text = label2_->text();
    if (hungUp_ && hungUpQuiet_ && text != label2AtHangUp_)
        Fail(Text("Label2 changed from ", Quote(label2AtHangUp_), " to ", Quote(text), " after the hang-up"));
    if (text == QStringLiteral("00")) {
        if (label2Set_)
            Fail("Label2 went back to \"00\"");
        return;
    }
    for (int b = 0; b < 256; ++b)
        if (everSent_[static_cast<std::size_t>(b)] && readingTexts_[static_cast<std::size_t>(b)] == text) {
            label2Set_ = true;
            return;
        }
    Fail(Text("Label2 shows ", Quote(text), ", the text of no byte the device sent"));
}

// Before the hang-up there is no error box; after it, the unplug reports and
// write failures of the polls and of slider changes, one box at a time.
void Soak::CheckBoxes()
{
    const auto& shown = boxes_->Shown();
    for (; boxesChecked_ < shown.size(); ++boxesChecked_) {
        const BoxWatcher::Box& box = shown[boxesChecked_];
        if (!hungUp_)
            Fail(Text("an error box before the hang-up: ", Quote(box.text)));
        if (box.open != 1)
            Fail(Text(box.open, " error boxes open at once"));
        if (box.title != zentrik::TApplication::Instance()->Title())
            Fail(Text("an error box titled ", Quote(box.title)));
        if (box.text.startsWith(UnplugReport))
            ++unplugReports_;
        else if (box.text.startsWith(CountFailure))
            ++countReports_;
        else if (box.text.startsWith(WriteFailure))
            ++writeReports_;
        else
            Fail(Text("an unexpected error box after the hang-up: ", Quote(box.text)));
    }
}

// Lets the line go quiet and checks the exact counts: one poll per tick, every
// brightness byte, and Label2 showing the last byte the device sent.
void Soak::Settle()
{
    ++settles_;
    Note("quiet check");
    sim_->SetSilent(true);
    if (!WaitUntil([&] { return sim_->Pending() == 0; }))
        Fail(Text("the device still has ", sim_->Pending(), " bytes to send"));
    // A last burst arrives at once: the window must take every byte of it, and
    // show the last.
    DeviceBurst();
    if (!WaitUntil([&] { return sim_->Pending() == 0; }))
        Fail(Text("the device still has ", sim_->Pending(), " bytes to send"));
    // The reading shown becomes the last one sent once the window has taken
    // every byte; bytes just written can take a moment to be counted as unread.
    QString want;
    if (!WaitUntil([&] {
            ConsumeSent();
            want = lastSent_ < 0 ? QStringLiteral("00") : readingTexts_[static_cast<std::size_t>(lastSent_)];
            return sim_->Unread() == 0 && label2_->text() == want;
        }))
        Fail(Text("Label2 shows ", Quote(label2_->text()), ", expected ", Quote(want), " for the last of ",
                  sentSeen_, " bytes from the device (", sim_->Unread(), " unread)"));
    CheckLabel2();

    // Every tick wrote its poll after whatever came before it; once the device has
    // all of them, it has everything the window sent. Nothing runs meanwhile.
    const std::size_t total = changes_.size() + static_cast<std::size_t>(ticks_);
    if (!sim_->WaitForReceived(total, Generous))
        Fail(Text("the device received ", sim_->ReceivedCount(), " bytes of ", total, " sent"));
    CheckDevice();
    if (polls_ != ticks_ || commands_.size() != changes_.size())
        Fail(Text("the device received ", polls_, " polls and ", commands_.size(), " brightness bytes for ",
                  ticks_, " ticks and ", changes_.size(), " slider changes"));
    sim_->SetSilent(phase_.silent);
}

bool ParseArguments(int argc, char** argv, Options& options)
{
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (arg == "--seed" && hasValue) {
                options.seed = std::stoull(argv[++i]);
                seeded = true;
            } else if (arg == "--seconds" && hasValue) {
                options.seconds = std::stod(argv[++i]);
            } else if (arg == "--steps" && hasValue) {
                options.steps = std::stol(argv[++i]);
            } else if (arg == "--verbose") {
                options.verbose = true;
            } else {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    if (!seeded)
        options.seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    return true;
}

QtMessageHandler qtHandler = nullptr;

// The offscreen platform warns on every fixed-size window; nothing to learn there.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << "usage: test_soak [--seed N] [--seconds S] [--steps N] [--verbose]\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtHandler = qInstallMessageHandler(FilterMessages);
    int qtArgc = 1;
    zentrik::TApplication application(qtArgc, argv);
    try {
        Soak soak(options);
        return soak.Run();
    } catch (const std::exception& error) {
        std::cout << "soak: error (seed " << options.seed << "): " << error.what() << std::endl;
        return 1;
    }
}
