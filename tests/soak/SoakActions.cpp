#include "SoakActions.h"

#include "Application.h"
#include "DeviceProtocol.h"
#include "EventLoop.h"
#include "SliderParts.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace zentrik::soak
{

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::DeviceSim;
using test::HitTest;
using test::PartRect;
using test::RunUntil;

constexpr auto Generous = std::chrono::milliseconds(60s);

// QTest takes the point (0, 0) for "the widget's centre": the pointer goes one
// pixel lower instead.
QPoint Pointable(QPoint at)
{
    return at.isNull() ? QPoint(0, 1) : at;
}

std::vector<std::uint8_t> Values(const std::vector<sim::ReceivedByte>& received)
{
    std::vector<std::uint8_t> values;
    for (const auto& byte : received)
        values.push_back(byte.value);
    return values;
}

} // namespace

Soak::Soak(const Options& options) : options_(options), random_(options.seed) {}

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
        const long replaySteps = model_.HungUp() ? mainSteps_ : step_;
        std::cout << "soak: replay with: test_soak --seed " << options_.seed << " --steps " << replaySteps
                  << " --verbose" << std::endl;
        // The window and the device go without further checks.
        form_.reset();
        return 1;
    }
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "soak: passed, seed " << options_.seed << ": " << step_ << " steps (" << mainSteps_
              << " before the hang-up) in " << took << " s; " << model_.Changes() << " slider changes, "
              << model_.Polls() << " polls, " << model_.SentSeen() << " bytes from the device, " << settles_
              << " quiet checks; hung up on a " << (model_.HungUpQuiet() ? "quiet" : "busy") << " line, then "
              << boxes_->Shown().size() << " error boxes" << std::endl;
    return 0;
}

void Soak::Setup()
{
    sim::DeviceSimOptions device;
    device.seed = static_cast<unsigned>(random_());
    sim_ = std::make_unique<DeviceSim>(device);
    // Each box stays open for a random while, as for a user reading it, so that
    // ticks, hand-overs and further errors come while it is on screen.
    boxRandom_.seed(random_());
    boxes_ = std::make_unique<test::ErrorBoxes>(
        [this] { return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(boxRandom_)); });
    form_ = std::make_unique<TForm1>(sim_->SlavePath());
    slider_ = form_->findChild<QScrollBar*>(QStringLiteral("ScrollBar1"));
    label1_ = form_->findChild<QLabel*>(QStringLiteral("Label1"));
    label2_ = form_->findChild<QLabel*>(QStringLiteral("Label2"));
    auto* timer = form_->findChild<QTimer*>(QStringLiteral("Timer1"));
    if (!slider_ || !label1_ || !label2_ || !timer)
        Fail("the window lacks ScrollBar1, Label1, Label2 or Timer1");

    // Connected after the window's own handlers, so these run once they are done:
    // the change has been sent and Label1 set, the poll has been written.
    QObject::connect(slider_, &QScrollBar::valueChanged, form_.get(),
                     [this](int position) { model_.SliderChanged(position, label1_->text().toStdString()); });
    QObject::connect(timer, &QTimer::timeout, form_.get(), [this] { model_.Ticked(); });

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
    const bool quiet = Chance(0.5);
    if (quiet)
        Settle();
    Note(quiet ? "hang up (quiet line)" : "hang up (busy line)");
    CheckDevice();
    model_.HangUp(quiet, label1_->text().toStdString(), label2_->text().toStdString());
    sim_->HangUp();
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
    if (!RunUntil(
            [&] {
                CheckBoxes();
                return model_.Boxes().Total() > 0;
            },
            Generous))
        Fail("the hang-up was not reported");
    // The polls fail from the hang-up on; more ticks make sure they did, and
    // give the link's report time to arrive.
    const long ticks = model_.Ticks() + 20;
    if (!RunUntil([&] { return model_.Ticks() >= ticks; }, Generous))
        Fail("the timer stopped ticking after the hang-up");
    CheckStep({});
}

void Soak::Finish()
{
    Note("close the window");
    CheckBoxes();
    model_.CheckOutage();
    form_.reset();
    if (boxes_->Shown().size() != boxesChecked_)
        Fail(Text("an error box while closing: ", Quote(boxes_->Shown().back().text.toStdString())));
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
        {Qt::Key_Left, "Left", -1, 0},          {Qt::Key_Up, "Up", -1, 0},
        {Qt::Key_PageUp, "PageUp", -1, 0},      {Qt::Key_Right, "Right", 1, 0},
        {Qt::Key_Down, "Down", 1, 0},           {Qt::Key_PageDown, "PageDown", 1, 0},
        {Qt::Key_Home, "Home", 0, MinPosition}, {Qt::Key_End, "End", 0, MaxPosition},
    };
    const auto& key = keys[Next(0, static_cast<int>(std::size(keys)) - 1)];
    Note(Text("key ", key.name, " at ", model_.Position()));
    const int to =
        key.step == 0 ? key.end : std::clamp(model_.Position() + key.step, MinPosition, MaxPosition);
    QTest::keyClick(slider_, key.key);
    std::vector<int> expected;
    if (to != model_.Position())
        expected.push_back(to);
    model_.MoveTo(to);
    return expected;
}

std::vector<int> Soak::ClickPart(QStyle::SubControl part)
{
    const bool lower = part == QStyle::SC_ScrollBarSubLine || part == QStyle::SC_ScrollBarSubPage;
    const bool track = part == QStyle::SC_ScrollBarSubPage || part == QStyle::SC_ScrollBarAddPage;
    const QRect rect = PartRect(*slider_, part);
    // A point anywhere in the part; the draw is made even when the part is empty
    // (the thumb at that end), so the actions stay the same for a seed.
    const QPoint at = Pointable(QPoint(rect.left() + Next(0, std::max(0, rect.width() - 1)),
                                       rect.top() + Next(0, std::max(0, rect.height() - 1))));
    if (rect.isEmpty() || HitTest(*slider_, at) != part)
        return PressKey(); // nothing of that part to click
    Note(Text("click ", track ? "track " : "arrow ", lower ? "low" : "high", " at ", at.x(), ",", at.y(),
              " from ", model_.Position()));
    QTest::mouseClick(slider_, Qt::LeftButton, Qt::NoModifier, at);
    const int to = std::clamp(model_.Position() + (lower ? -1 : 1), MinPosition, MaxPosition);
    std::vector<int> expected;
    if (to != model_.Position())
        expected.push_back(to);
    model_.MoveTo(to);
    return expected;
}

std::vector<int> Soak::Drag()
{
    const QRect thumb = PartRect(*slider_, QStyle::SC_ScrollBarSlider);
    QPoint at = Pointable(QPoint(thumb.left() + Next(0, std::max(0, thumb.width() - 1)),
                                 thumb.top() + Next(0, std::max(0, thumb.height() - 1))));
    const int moves = Next(1, 40);
    if (thumb.isEmpty() || HitTest(*slider_, at) != QStyle::SC_ScrollBarSlider)
        return PressKey();
    Note(Text("drag from ", model_.Position(), " at ", at.x(), ",", at.y(), ", ", moves, " moves"));
    // The positions the thumb passes, read after every move: each is one change.
    std::vector<int> expected;
    QTest::mousePress(slider_, Qt::LeftButton, Qt::NoModifier, at);
    if (slider_->value() != model_.Position())
        Fail(Text("pressing the thumb moved the slider from ", model_.Position(), " to ", slider_->value()));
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
    model_.MoveTo(slider_->value());
    if (slider_->value() < MinPosition || slider_->value() > MaxPosition)
        Fail(Text("the drag left the slider at ", slider_->value()));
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
    model_.CheckChanges(expected);
    model_.CheckSlider(slider_->value(), label1_->text().toStdString());
    CheckDevice();
    CheckLabel2();
    CheckBoxes();
}

// Everything sent has been written before the step returned; the device may
// still be reading it.
void Soak::CheckDevice()
{
    const auto deadline = Clock::now() + Generous;
    for (;;) {
        model_.TakeReceived(Values(sim_->Received(model_.ReceivedSeen())));
        model_.CheckNoMorePollsThanTicks();
        if (model_.AllCommandsReceived() || model_.HungUp())
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !sim_->WaitForReceived(model_.ReceivedSeen() + 1, left))
            break;
    }
    model_.CheckCommandsComplete();
}

void Soak::ConsumeSent()
{
    model_.TakeSent(sim_->SentBytes(model_.SentSeen()));
}

void Soak::CheckLabel2()
{
    ConsumeSent();
    model_.CheckLabel2(label2_->text().toStdString());
}

void Soak::CheckBoxes()
{
    const auto& shown = boxes_->Shown();
    const std::string title = TApplication::Instance()->Title().toStdString();
    for (; boxesChecked_ < shown.size(); ++boxesChecked_) {
        const test::ShownBox& box = shown[boxesChecked_];
        model_.TakeBox(box.text.toStdString(), box.title.toStdString(), box.openBoxes, title);
    }
}

// Lets the line go quiet and checks the exact counts: one poll per tick, every
// brightness byte, and Label2 showing the last byte the device sent.
void Soak::Settle()
{
    ++settles_;
    Note("quiet check");
    sim_->SetSilent(true);
    if (!RunUntil([&] { return sim_->Pending() == 0; }, Generous))
        Fail(Text("the device still has ", sim_->Pending(), " bytes to send"));
    // A last burst arrives at once: the window must take every byte of it, and
    // show the last.
    DeviceBurst();
    if (!RunUntil([&] { return sim_->Pending() == 0; }, Generous))
        Fail(Text("the device still has ", sim_->Pending(), " bytes to send"));
    // The reading shown becomes the last one sent once the window has taken
    // every byte; bytes just written can take a moment to be counted as unread.
    std::string want;
    if (!RunUntil(
            [&] {
                ConsumeSent();
                want = model_.LastReadingText();
                return sim_->Unread() == 0 && label2_->text().toStdString() == want;
            },
            Generous))
        Fail(Text("Label2 shows ", Quote(label2_->text().toStdString()), ", expected ", Quote(want),
                  " for the last of ", model_.SentSeen(), " bytes from the device (", sim_->Unread(),
                  " unread)"));
    CheckLabel2();

    // Every tick wrote its poll after whatever came before it; once the device has
    // all of them, it has everything the window sent. Nothing runs meanwhile.
    const std::size_t total = model_.Changes() + static_cast<std::size_t>(model_.Ticks());
    if (!sim_->WaitForReceived(total, Generous))
        Fail(Text("the device received ", sim_->ReceivedCount(), " bytes of ", total, " sent"));
    CheckDevice();
    model_.CheckQuietCounts();
    sim_->SetSilent(phase_.silent);
}

} // namespace zentrik::soak
