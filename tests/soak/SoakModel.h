// What the soak expects of the window, kept without Qt: the positions the slider
// took, what the device received and sent, and the error boxes after the
// hang-up. The actions feed it what they did and what the window shows (texts as
// UTF-8); every check throws SoakFailure with what went wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrik::soak
{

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

inline std::string Quote(const std::string& text)
{
    return '"' + text + '"';
}

// The error boxes after a hang-up, by kind.
struct BoxCounts {
    int unplugReports = 0; // the link's report of the unplugged line
    int countReports = 0;  // a hand-over cut short while counting the waiting bytes
    int writeReports = 0;  // failing polls and slider changes
    int Outage() const { return unplugReports + countReports; }
    int Total() const { return unplugReports + countReports + writeReports; }
};

// The hang-up is one outage, shown once (by the watcher's report, by a hand-over
// that failed on a busy line, or by the first failing poll), and every slider
// change after it is shown as a failed write; the failing poll's box may be
// missing when the same text was on screen for a change.
bool HangUpShownAsOneOutage(const BoxCounts& boxes, std::size_t changesAfter);

class SoakModel
{
public:
    SoakModel();

    // The slider changed, as the window handled it: Label1 right after its handler.
    void SliderChanged(int position, std::string label1);
    void Ticked() { ++ticks_; }
    long Ticks() const { return ticks_; }
    std::size_t Changes() const { return changes_.size(); }
    std::size_t ChangesSinceHangUp() const { return changes_.size() - changesAtHangUp_; }

    // Where the slider should be after an action.
    int Position() const { return position_; }
    void MoveTo(int position) { position_ = position; }

    // The slider reported exactly the expected positions since the last check,
    // and Label1 followed every change sent before the hang-up and none after it.
    void CheckChanges(const std::vector<int>& expected);
    void CheckSlider(int value, const std::string& label1) const;

    // The bytes the device received since the last call: only polls and
    // brightness bytes, the latter being the positions the slider reported.
    void TakeReceived(const std::vector<std::uint8_t>& bytes);
    std::size_t ReceivedSeen() const { return receivedSeen_; }
    // Every brightness byte sent has arrived (before the hang-up: so far).
    bool AllCommandsReceived() const { return commands_.size() == SentChanges(); }
    void CheckNoMorePollsThanTicks() const;
    void CheckCommandsComplete() const;
    // On a quiet line: one poll per tick and every brightness byte.
    void CheckQuietCounts() const;

    // The bytes the device sent since the last call.
    void TakeSent(const std::vector<std::uint8_t>& bytes);
    std::size_t SentSeen() const { return sentSeen_; }
    // Label2 shows "00" until the first reading and then the text of a byte the
    // device did send; after a hang-up from a quiet line it keeps its text.
    void CheckLabel2(const std::string& text);
    // The text of the last byte the device sent ("00" before any).
    std::string LastReadingText() const;

    void HangUp(bool quiet, std::string label1, std::string label2);
    bool HungUp() const { return hungUp_; }
    bool HungUpQuiet() const { return hungUpQuiet_; }

    // One error box: none before the hang-up; after it, one at a time, with the
    // application's title, and only the link's reports and write failures.
    void TakeBox(const std::string& text, const std::string& title, int openBoxes,
                 const std::string& appTitle);
    const BoxCounts& Boxes() const { return boxes_; }
    void CheckOutage() const;

    long Polls() const { return polls_; }

private:
    struct Change {
        int position;
        std::string label1;
    };
    std::size_t SentChanges() const { return hungUp_ ? changesAtHangUp_ : changes_.size(); }
    std::string Label1For(int position) const;
    [[noreturn]] static void Fail(const std::string& what) { throw SoakFailure(what); }

    std::array<std::string, 256> readingTexts_;

    // The window, as seen from the outside.
    std::vector<Change> changes_;
    std::size_t changesChecked_ = 0;
    long ticks_ = 0;
    int position_;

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
    std::string label1AtHangUp_;
    std::string label2AtHangUp_;
    BoxCounts boxes_;
};

} // namespace zentrik::soak
