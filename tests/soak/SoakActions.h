// The soak's actions on the window and the simulated device, driven by one
// seed, with the checks of the model after every step. See soak_main.cpp.
#pragma once

#include "DeviceSim.h"
#include "ErrorBoxes.h"
#include "SoakModel.h"
#include "Unit1.h"

#include <QLabel>
#include <QScrollBar>
#include <QStyle>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zentrik::soak
{

struct Options {
    std::uint64_t seed = 0;
    double seconds = 10;
    long steps = -1; // steps before the hang-up; negative: as many as fit in seconds
    bool verbose = false;
};

class Soak
{
public:
    explicit Soak(const Options& options);
    // 0 when every check held; 1 after the first failure, told with its replay.
    int Run();

private:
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

    // The window and the device, handed to the model.
    void CheckStep(const std::vector<int>& expected);
    void CheckDevice();
    void CheckLabel2();
    void CheckBoxes();
    void ConsumeSent();
    void Settle();

    int Next(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
    void Note(std::string action);
    [[noreturn]] void Fail(const std::string& what) const { throw SoakFailure(what); }

    Options options_;
    std::mt19937_64 random_;
    std::mt19937_64 boxRandom_;
    std::unique_ptr<sim::DeviceSim> sim_;
    std::unique_ptr<test::ErrorBoxes> boxes_;
    std::unique_ptr<TForm1> form_;
    QScrollBar* slider_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;

    SoakModel model_;
    long step_ = 0;
    long mainSteps_ = 0;
    std::deque<std::string> recent_;
    Phase phase_;
    int phaseLeft_ = 0;
    long settles_ = 0;
    std::size_t boxesChecked_ = 0;
};

} // namespace zentrik::soak
