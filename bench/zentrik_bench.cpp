// zentrik-bench: the panel's promises as numbers. The real window runs against
// the simulated device on a pseudo-terminal in this process and is observed from
// outside: bytes as the device sees them, Label2 as it is painted.
//
//   zentrik-bench [--quick] [--json FILE] [--baseline ZENTRIK]
// --quick runs every figure briefly (a smoke run, not a measurement).
// --baseline adds another build of zentrik to the programs measured in turn.
#include "Application.h"
#include "DeviceProtocol.h"
#include "DeviceSim.h"
#include "ErrorBoxes.h"
#include "EventLoop.h"
#include "PanelProcess.h"
#include "ProcessCounters.h"
#include "ProcessStats.h"
#include "Program.h"
#include "StartupProbe.h"
#include "Statistics.h"
#include "Unit1.h"
#include "XServer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zentrik::bench::Maximum;
using zentrik::bench::Quantile;
using zentrik::test::RunUntil;

namespace
{

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Polls per second between the first and the last poll byte received.
double PollRate(const std::vector<zentrik::sim::ReceivedByte>& received)
{
    std::vector<Clock::time_point> polls;
    for (const auto& b : received)
        if (b.value == zentrik::PollRequest)
            polls.push_back(b.at);
    if (polls.size() < 2)
        return 0;
    return static_cast<double>(polls.size() - 1) / (Milliseconds(polls.back() - polls.front()) / 1000.0);
}

double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the event loop for a while.
void Run(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

std::size_t CommandCount(const zentrik::sim::DeviceSim& device)
{
    std::size_t count = 0;
    for (const auto& b : device.Received())
        count += b.value != zentrik::PollRequest;
    return count;
}

// Notes when Label2 is painted with the text it waits for.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QLabel* label) : label_(label) { label_->installEventFilter(this); }
    void Expect(const QString& text)
    {
        expected_ = text;
        paintedAt_.reset();
    }
    std::optional<Clock::time_point> PaintedAt() const { return paintedAt_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint && !paintedAt_ && label_->text() == expected_)
            paintedAt_ = Clock::now();
        return false;
    }

private:
    QLabel* label_;
    QString expected_;
    std::optional<Clock::time_point> paintedAt_;
};

struct Figure {
    std::string name;
    double value;
    std::string unit;
};

class Report
{
public:
    void Add(std::string name, double value, std::string unit)
    {
        std::printf("  %-44s %12.3f %s\n", name.c_str(), value, unit.c_str());
        std::fflush(stdout);
        figures_.push_back({std::move(name), value, std::move(unit)});
    }
    void Section(const char* title)
    {
        std::printf("%s\n", title);
        std::fflush(stdout);
    }
    bool Write(const QString& path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        std::string json = "{\n";
        for (std::size_t i = 0; i < figures_.size(); ++i) {
            char line[256];
            std::snprintf(line, sizeof line, "  \"%s\": {\"value\": %.4f, \"unit\": \"%s\"}%s\n",
                          figures_[i].name.c_str(), figures_[i].value, figures_[i].unit.c_str(),
                          i + 1 < figures_.size() ? "," : "");
            json += line;
        }
        json += "}\n";
        return file.write(json.c_str(), static_cast<qint64>(json.size())) == static_cast<qint64>(json.size());
    }

private:
    std::vector<Figure> figures_;
};

struct Spans {
    std::chrono::milliseconds cadence;
    int readings;
    std::size_t burst;
    std::chrono::milliseconds cpu;
    int startups;
    int besideRounds;
    std::chrono::milliseconds beside;
};

// The machine's own share: a bare thread that sleeps until every 50 ms
// deadline, beside the panel. How late it wakes bounds the poll cadence; its
// processor time is the floor for anything woken twenty times a second.
class Sleeper
{
public:
    explicit Sleeper(std::chrono::milliseconds span) : thread_([this, span] { Run(span); }) {}
    ~Sleeper() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    const std::vector<double>& Lateness() const { return lateness_; }
    double CpuPercent() const { return cpuPercent_; }

private:
    void Run(std::chrono::milliseconds span)
    {
        const double cpu = ThreadCpuSeconds();
        const auto start = Clock::now();
        for (auto next = start + 50ms; next <= start + span; next += 50ms) {
            std::this_thread::sleep_until(next);
            lateness_.push_back(Milliseconds(Clock::now() - next));
        }
        cpuPercent_ = 100.0 * (ThreadCpuSeconds() - cpu) / (Milliseconds(Clock::now() - start) / 1000.0);
    }
    static double ThreadCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

    std::vector<double> lateness_;
    double cpuPercent_ = 0;
    std::thread thread_;
};

void PollCadence(const zentrik::sim::DeviceSim& device, const Spans& spans, Report& report)
{
    report.Section("Poll cadence (intervals between poll bytes at the device)");
    const std::size_t before = device.ReceivedCount();
    Sleeper sleeper(spans.cadence);
    Run(spans.cadence);
    sleeper.Join();
    const auto received = device.Received();
    std::vector<double> intervals, deviations;
    std::optional<Clock::time_point> last;
    for (std::size_t i = before; i < received.size(); ++i) {
        if (received[i].value != zentrik::PollRequest)
            continue;
        if (last) {
            const double interval = Milliseconds(received[i].at - *last);
            intervals.push_back(interval);
            deviations.push_back(std::abs(interval - 50.0));
        }
        last = received[i].at;
    }
    report.Add("poll_intervals", static_cast<double>(intervals.size()), "count");
    report.Add("polls_per_second", PollRate(device.Received(before)), "1/s");
    report.Add("poll_interval_median", Quantile(intervals, 0.5), "ms");
    report.Add("poll_deviation_p99", Quantile(deviations, 0.99), "ms");
    report.Add("poll_deviation_max", Maximum(deviations), "ms");
    report.Section("Machine (a bare thread sleeping until every 50 ms deadline, meanwhile)");
    report.Add("machine_sleep_lateness_p50", Quantile(sleeper.Lateness(), 0.5), "ms");
    report.Add("machine_sleep_lateness_p99", Quantile(sleeper.Lateness(), 0.99), "ms");
    report.Add("machine_sleep_lateness_max", Maximum(sleeper.Lateness()), "ms");
    report.Add("machine_sleeper_cpu", sleeper.CpuPercent(), "% of a core");
}

void ReadingLatency(zentrik::sim::DeviceSim& device, QLabel* label2, const Spans& spans, Report& report)
{
    report.Section("Reading latency (device writes a byte -> Label2 painted with it)");
    PaintWatch watch(label2);
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < spans.readings; ++i) {
        // Alternate two readings so that every byte changes the text.
        const std::uint8_t reading =
            label2->text() == QString::fromStdString(zentrik::ReadingText(25)) ? 26 : 25;
        watch.Expect(QString::fromStdString(zentrik::ReadingText(reading)));
        const auto sent = Clock::now();
        device.Send({reading});
        if (RunUntil([&] { return watch.PaintedAt().has_value(); }, 2s))
            latencies.push_back(Milliseconds(*watch.PaintedAt() - sent));
        else
            ++missed;
    }
    report.Add("reading_latency_p50", Quantile(latencies, 0.5), "ms");
    report.Add("reading_latency_p99", Quantile(latencies, 0.99), "ms");
    report.Add("reading_latency_max", Maximum(latencies), "ms");
    report.Add("reading_latency_missed", missed, "count");
}

void Drain(zentrik::sim::DeviceSim& device, QLabel* label2, const Spans& spans, Report& report)
{
    report.Section("Drain (a burst from the device until its last byte is shown)");
    // Random readings below 255, then 255 once: its text marks the end.
    std::mt19937 random(7);
    zentrik::sim::Bytes burst(spans.burst);
    for (auto& b : burst)
        b = static_cast<std::uint8_t>(random() % 255);
    burst.back() = 255;
    const QString last = QString::fromStdString(zentrik::ReadingText(255));
    const auto start = Clock::now();
    device.Send(burst);
    const bool shown = RunUntil([&] { return label2->text() == last; }, 60s);
    const double ms = Milliseconds(Clock::now() - start);
    report.Add("drain_bytes", static_cast<double>(burst.size()), "count");
    report.Add("drain_time", shown ? ms : -1, "ms");
    report.Add("drain_rate", shown ? static_cast<double>(burst.size()) / (ms / 1000.0) : 0, "readings/s");
}

void SliderSweep(const zentrik::sim::DeviceSim& device, QScrollBar* slider, Report& report)
{
    report.Section("Slider sweep (233 key presses until the device has 233 bytes)");
    if (slider->value() != 0) {
        const std::size_t before = CommandCount(device);
        QTest::keyClick(slider, Qt::Key_Home);
        RunUntil([&] { return CommandCount(device) > before; }, 10s);
    }
    const std::size_t before = CommandCount(device);
    const auto start = Clock::now();
    for (int i = 0; i < zentrik::MaxPosition; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    const bool all = RunUntil([&] { return CommandCount(device) >= before + zentrik::MaxPosition; }, 30s);
    report.Add("sweep_time", all ? Milliseconds(Clock::now() - start) : -1, "ms");
}

void Cpu(zentrik::sim::DeviceSim& device, const Spans& spans, Report& report)
{
    report.Section("CPU (process time over wall time; includes the in-process device)");
    auto measure = [&] {
        const double cpu = zentrik::test::ProcessCpuTime().count();
        const auto start = Clock::now();
        Run(spans.cpu);
        return 100.0 * (zentrik::test::ProcessCpuTime().count() - cpu) /
               (Milliseconds(Clock::now() - start) / 1000.0);
    };
    report.Add("cpu_polling", measure(), "% of a core");
    device.HangUp();
    Run(500ms); // the unplug is reported and its box acknowledged
    report.Add("cpu_after_hangup", measure(), "% of a core");
}

// What became of a section that runs the real program: run, not runnable on
// this machine (a skip, with its reason printed), or failed to start its helpers.
enum class Section { Ran, Skipped, Failed };

// Start-up of zentrik, and of the build given with --baseline in turn with it.
Section Startup(const std::string& baseline, const Spans& spans, Report& report)
{
    report.Section("Start-up (exec of zentrik under Xvfb -> first paint of its window)");
    if (const auto reason = zentrik::harness::PanelProcess::Unavailable()) {
        std::printf("  skipped: %s\n", reason->c_str());
        return Section::Skipped;
    }
    zentrik::harness::XServer x;
    zentrik::bench::StartupProbe probe(x.Display());
    if (!x.Running() || !probe.Connected()) {
        std::fprintf(stderr, "  Xvfb did not start, or its display does not open\n");
        return Section::Failed;
    }
    struct Build {
        std::string prefix, executable;
        std::vector<double> times;
    };
    std::vector<Build> programs{{"", ZENTRIK_EXE, {}}};
    if (!baseline.empty())
        programs.push_back({"baseline_", baseline, {}});
    // The middle of Image1, on a screen with no window manager: 226 + 16 + 212, 117 + 8 + 144.
    constexpr int ProbeX = 454, ProbeY = 269;
    for (int i = 0; i < spans.startups; ++i)
        for (auto& program : programs) {
            zentrik::sim::DeviceSim device;
            {
                const auto start = Clock::now();
                zentrik::harness::PanelProcess panel(program.executable, x.Display(), device.SlavePath());
                bool painted = false;
                while (!(painted = probe.Painted(ProbeX, ProbeY)) && Clock::now() - start < 30s &&
                       !panel.Exited(0ms))
                    std::this_thread::sleep_for(1ms);
                if (painted)
                    program.times.push_back(Milliseconds(Clock::now() - start));
            } // ends the program
            const auto gone = Clock::now();
            while (probe.Painted(ProbeX, ProbeY) && Clock::now() - gone < 10s)
                std::this_thread::sleep_for(5ms);
        }
    for (const auto& program : programs) {
        report.Add(program.prefix + "startup_median", Quantile(program.times, 0.5), "ms");
        report.Add(program.prefix + "startup_max", Maximum(program.times), "ms");
    }
    return Section::Ran;
}

// What the device answers in a round: a reading that follows the brightness
// (still: most polls bring the text already shown, and nothing is repainted),
// or a new reading on every poll (changing: a ramp through all 256 values).
struct Case {
    const char* suffix;
    bool ramp;
};
constexpr Case Cases[] = {{"", false}, {"_changing", true}};
constexpr std::size_t CaseCount = std::size(Cases);

// One program's figures in one case, a value per round.
struct Sample {
    std::vector<double> cpu, cpuWithX, resident, rate, switches, wakeUps, preemptions, otherWakeUps, calls;
};

// One program measured beside the others: started afresh for each round.
struct Contender {
    using Start = std::function<std::shared_ptr<void>(const std::string& display, const std::string& device,
                                                      pid_t& pid)>;
    Contender(std::string called, Start starter) : name(std::move(called)), start(std::move(starter)) {}
    std::string name;
    Start start;
    Sample cases[CaseCount];
    double peak = 0;
};

std::size_t PollCount(const std::vector<zentrik::sim::ReceivedByte>& received)
{
    return static_cast<std::size_t>(std::count_if(
        received.begin(), received.end(), [](const auto& b) { return b.value == zentrik::PollRequest; }));
}

// Measures one round of a program polling an answering device, once its
// window is up and settled: processor time of all its threads, and of the X
// server beside it, over the span; the wake-ups (voluntary switches) and
// preemptions of its main thread and the wake-ups of its other threads per
// poll; then, over a span of its own (strace slows what it watches), its
// system calls per poll.
void Round(Contender& contender, const Case& which, const zentrik::harness::XServer& x,
           std::chrono::milliseconds span)
{
    using zentrik::bench::Switches;
    zentrik::sim::DeviceSimOptions options;
    options.ramp = which.ramp;
    zentrik::sim::DeviceSim device(options);
    pid_t pid = -1;
    const auto program = contender.start(x.Display(), device.SlavePath(), pid);
    if (!device.WaitForReceived(5, 30s)) {
        std::printf("  %s: no polls within 30 s\n", contender.name.c_str());
        return;
    }
    std::this_thread::sleep_for(1s); // the window shown and painted
    const std::size_t first = device.ReceivedCount();
    const double cpu = zentrik::bench::ProcessCpuSeconds(pid);
    const double server = zentrik::bench::ProcessCpuSeconds(x.Pid());
    const Switches main = zentrik::bench::ThreadSwitches(pid, pid);
    const Switches others = zentrik::bench::OtherThreadsSwitches(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double used = zentrik::bench::ProcessCpuSeconds(pid) - cpu;
    const double served = zentrik::bench::ProcessCpuSeconds(x.Pid()) - server;
    const Switches mainAfter = zentrik::bench::ThreadSwitches(pid, pid);
    const Switches othersAfter = zentrik::bench::OtherThreadsSwitches(pid);
    const double wall = Milliseconds(Clock::now() - start) / 1000.0;
    const auto memory = zentrik::bench::ProcessResidentSet(pid);
    const auto received = device.Received(first);
    const std::size_t beforeCalls = device.ReceivedCount();
    const double calls = zentrik::bench::SystemCalls(pid, std::min<std::chrono::milliseconds>(span, 3s));
    const std::size_t callPolls = PollCount(device.Received(beforeCalls));
    if (cpu < 0 || used < 0 || server < 0 || main.voluntary < 0 || mainAfter.voluntary < 0) {
        std::printf("  %s: ended during the round\n", contender.name.c_str());
        return;
    }
    const double polls = static_cast<double>(std::max<std::size_t>(PollCount(received), 1));
    Sample& sample = contender.cases[&which - Cases];
    sample.cpu.push_back(100.0 * used / wall);
    sample.cpuWithX.push_back(100.0 * (used + served) / wall);
    sample.resident.push_back(memory.now);
    sample.rate.push_back(PollRate(received));
    const double wakeUps = mainAfter.voluntary - main.voluntary;
    const double preemptions = mainAfter.involuntary - main.involuntary;
    sample.switches.push_back((wakeUps + preemptions) / polls);
    sample.wakeUps.push_back(wakeUps / polls);
    sample.preemptions.push_back(preemptions / polls);
    if (others.voluntary >= 0 && othersAfter.voluntary >= 0)
        sample.otherWakeUps.push_back((othersAfter.voluntary - others.voluntary) / polls);
    if (calls >= 0 && callPolls > 0)
        sample.calls.push_back(calls / static_cast<double>(callPolls));
    contender.peak = std::max(contender.peak, memory.peak);
}

double Mean(const std::vector<double>& sample)
{
    double sum = 0;
    for (double v : sample)
        sum += v;
    return sample.empty() ? 0 : sum / static_cast<double>(sample.size());
}

// Zentrik beside the reference poller (and another build of zentrik, if given):
// separate processes under one Xvfb, each against its own answering device,
// measured in turn round after round (the order reversed every other round),
// in both cases, so that the machine's changing load falls on all of them alike.
Section Beside(const std::string& baseline, const Spans& spans, Report& report)
{
    report.Section("Beside the reference (processes in turn under Xvfb, answering device, all threads)");
    if (const auto reason = zentrik::harness::PanelProcess::Unavailable()) {
        std::printf("  skipped: %s\n", reason->c_str());
        return Section::Skipped;
    }
    zentrik::harness::XServer x;
    if (!x.Running()) {
        std::fprintf(stderr, "  Xvfb did not start\n");
        return Section::Failed;
    }
    const auto panel = [](std::string executable) {
        return [executable](const std::string& display, const std::string& device, pid_t& pid) {
            auto process = std::make_shared<zentrik::harness::PanelProcess>(executable, display, device);
            pid = process->Pid();
            return std::shared_ptr<void>(process);
        };
    };
    std::vector<Contender> contenders{
        {"zentrik", panel(ZENTRIK_EXE)},
        {"reference", [](const std::string& display, const std::string& device, pid_t& pid) {
             auto process = std::make_shared<zentrik::bench::Program>(REFERENCE_EXE, display, device);
             pid = process->Pid();
             return std::shared_ptr<void>(process);
         }}};
    if (!baseline.empty())
        contenders.emplace_back("baseline", panel(baseline));

    for (int round = 0; round < spans.besideRounds; ++round)
        for (const Case& which : Cases) {
            if (round % 2 == 0)
                for (auto& c : contenders)
                    Round(c, which, x, spans.beside);
            else
                for (auto c = contenders.rbegin(); c != contenders.rend(); ++c)
                    Round(*c, which, x, spans.beside);
        }
    report.Add("beside_rounds", spans.besideRounds, "count");
    for (std::size_t i = 0; i < CaseCount; ++i) {
        const std::string suffix = Cases[i].suffix;
        for (const auto& c : contenders) {
            const Sample& sample = c.cases[i];
            report.Add(c.name + "_cpu" + suffix, Mean(sample.cpu), "% of a core");
            report.Add(c.name + "_cpu_with_x" + suffix, Mean(sample.cpuWithX), "% of a core");
            report.Add(c.name + "_rss_steady" + suffix, Quantile(sample.resident, 0.5), "MB");
            report.Add(c.name + "_polls_per_second" + suffix, Quantile(sample.rate, 0.5), "1/s");
            report.Add(c.name + "_main_thread_switches_per_poll" + suffix, Mean(sample.switches), "count");
            report.Add(c.name + "_main_thread_wakeups_per_poll" + suffix, Mean(sample.wakeUps), "count");
            report.Add(c.name + "_main_thread_preemptions_per_poll" + suffix, Mean(sample.preemptions),
                       "count");
            report.Add(c.name + "_other_threads_wakeups_per_poll" + suffix, Mean(sample.otherWakeUps),
                       "count");
            report.Add(c.name + "_syscalls_per_poll" + suffix,
                       sample.calls.empty() ? -1 : Quantile(sample.calls, 0.5), "count (-1: no strace)");
        }
        // Ratios of the means, and the spread of the ratios of single rounds.
        const auto ratios = [&](const Sample& a, const Sample& b, const std::string& to, const char* aim) {
            std::vector<double> rounds;
            for (std::size_t r = 0; r < std::min(a.cpu.size(), b.cpu.size()); ++r)
                rounds.push_back(a.cpu[r] / b.cpu[r]);
            report.Add("cpu_ratio_to_" + to + suffix, Mean(a.cpu) / Mean(b.cpu), aim);
            report.Add("cpu_with_x_ratio_to_" + to + suffix, Mean(a.cpuWithX) / Mean(b.cpuWithX),
                       to == "baseline" && Cases[i].ramp ? "(aim <= 0.70)" : "");
            report.Add("cpu_ratio_to_" + to + suffix + "_round_min",
                       rounds.empty() ? 0 : *std::min_element(rounds.begin(), rounds.end()), "");
            report.Add("cpu_ratio_to_" + to + suffix + "_round_max", Maximum(rounds), "");
            report.Add("rss_ratio_to_" + to + suffix, Quantile(a.resident, 0.5) / Quantile(b.resident, 0.5),
                       "");
        };
        const bool changing = Cases[i].ramp;
        ratios(contenders[0].cases[i], contenders[1].cases[i], "reference",
               changing ? "(aim <= 0.50)" : "(aim <= 0.60)");
        if (contenders.size() > 2)
            ratios(contenders[0].cases[i], contenders[2].cases[i], "baseline",
                   changing ? "(aim <= 0.60)" : "(aim <= 0.65)");
    }
    for (const auto& c : contenders)
        report.Add(c.name + "_rss_peak", c.peak, "MB");
    return Section::Ran;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's own choice of how its pixels reach the X server is set in
    // this process's environment as the application starts; each program
    // measured makes its own, unless the user set one for all.
    const bool userPixelPath = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    zentrik::TApplication application(argc, argv);
    if (!userPixelPath)
        qunsetenv("QT_XCB_NO_MITSHM");

    QCommandLineParser options;
    options.setApplicationDescription("Measures the Zentrik panel against the simulated device.");
    options.addHelpOption();
    const QCommandLineOption quick("quick", "Run every figure briefly (smoke run).");
    const QCommandLineOption json("json", "Write the figures to FILE.", "FILE", "build/bench.json");
    const QCommandLineOption baseline("baseline", "Measure another build of zentrik beside it.", "ZENTRIK");
    options.addOptions({quick, json, baseline});
    options.process(application);

    const Spans spans = options.isSet(quick) ? Spans{1500ms, 50, 500, 1000ms, 1, 1, 1000ms}
                                             : Spans{20s, 2000, 10000, 10s, 5, 8, 10s};
    Report report;

    // Error boxes (the unplug) are acknowledged as a user would, as each one
    // shows: no timer of the benchmark's own wakes the process meanwhile.
    const zentrik::test::ErrorBoxes boxes;

    zentrik::sim::DeviceSim device;
    {
        zentrik::TForm1 form(device.SlavePath());
        form.show();
        auto* label2 = form.findChild<QLabel*>("Label2");
        auto* slider = form.findChild<QScrollBar*>("ScrollBar1");
        RunUntil([&] { return device.ReceivedCount() > 0; }, 10s);
        report.Section("Memory");
        report.Add("rss_after_startup", zentrik::bench::ProcessResidentSet(getpid()).now, "MB");
        report.Add("peak_rss_after_startup", PeakRssMegabytes(), "MB");

        PollCadence(device, spans, report);
        device.SetSilent(true);
        Run(200ms); // answers already on their way arrive first
        ReadingLatency(device, label2, spans, report);
        Drain(device, label2, spans, report);
        device.SetSilent(false);
        SliderSweep(device, slider, report);
        Cpu(device, spans, report);
        report.Section("Memory");
        report.Add("peak_rss_after_run", PeakRssMegabytes(), "MB");
    }
    const Section startup = Startup(options.value(baseline).toStdString(), spans, report);
    const Section beside = Beside(options.value(baseline).toStdString(), spans, report);

    if (!report.Write(options.value(json))) {
        std::fprintf(stderr, "zentrik-bench: cannot write %s\n", qPrintable(options.value(json)));
        return 1;
    }
    std::printf("Figures written to %s\n", qPrintable(options.value(json)));
    // A section that failed fails the run; one that could not run makes it a
    // skip (77, the smoke test's SKIP_RETURN_CODE), never a pass.
    if (startup == Section::Failed || beside == Section::Failed)
        return 1;
    return startup == Section::Skipped || beside == Section::Skipped ? 77 : 0;
}
