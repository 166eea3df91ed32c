/*
 * Keeps the soak's expectations and checks the window's and the device's reports against them,
 * throwing SoakFailure on the first mismatch. Slider changes are appended in order, and both
 * CheckChanges (through changesChecked_) and TakeReceived (by the count of brightness bytes) read
 * that one list. HangUp freezes the number of changes sent, which then bounds the brightness bytes
 * allowed and fixes the expected Label1 text. Bytes the device sent feed the Label2 checks, and
 * error boxes after the hang-up are tallied by kind for CheckOutage.
 */
#include "SoakModel.h"

#include "DeviceProtocol.h"

namespace zentrik::soak
{

namespace
{

// The link's reports of the unplugged line: the watcher's, and that of a
// hand-over the hang-up cut short (reading, or counting the waiting bytes).
const std::string UnplugReport = "ReadFile function failed";
const std::string CountFailure = "ClearCommError function failed";
const std::string WriteFailure = "WriteFile function failed";

// rfind from position 0 can only match at index 0, so this is a prefix test that does not scan the
// rest of the text.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// Each position gets a leading space: {3, 7} gives " 3 7", which the failure messages close with "
// ]".
std::string List(const std::vector<int>& positions)
{
    std::string list;
    for (int p : positions)
        list += Text(' ', p);
    return list;
}

} // namespace

// For example, with 2 changes after the hang-up: 2 write boxes plus 1 unplug report (3 shown)
// passes; 3 write boxes and no outage box (the poll's write failure shown) passes too. 1 write box
// fails everyChangeShown, and 0 changes with 0 boxes fails somethingShown.
bool HangUpShownAsOneOutage(const BoxCounts& boxes, std::size_t changesAfter)
{
    const auto writes = static_cast<std::size_t>(boxes.writeReports);
    const auto shown = writes + static_cast<std::size_t>(boxes.Outage());
    const bool outageAtMostOnce = boxes.Outage() <= 1;
    const bool everyChangeShown = writes >= changesAfter;
    const bool atMostThePollBesides = shown <= changesAfter + 1;
    const bool somethingShown = shown > 0;
    return outageAtMostOnce && everyChangeShown && atMostThePollBesides && somethingShown;
}

// Each of the 256 byte values gets its reading text once, so CheckLabel2 and LastReadingText only
// index the table.
SoakModel::SoakModel() : position_(MinPosition)
{
    for (int b = 0; b < 256; ++b)
        readingTexts_[static_cast<std::size_t>(b)] = ReadingText(static_cast<std::uint8_t>(b));
}

void SoakModel::SliderChanged(int position, std::string label1)
{
    changes_.push_back({position, std::move(label1)});
}

// After HangUp, Label1 is expected to keep the text captured then, whatever position the slider
// reports.
std::string SoakModel::Label1For(int position) const
{
    return hungUp_ ? label1AtHangUp_ : BrightnessText(position);
}

// The positions are compared first, and only then does changesChecked_ advance past each change
// while its Label1 is checked. No new changes and an empty expected list pass.
void SoakModel::CheckChanges(const std::vector<int>& expected)
{
    std::vector<int> reported;
    for (std::size_t i = changesChecked_; i < changes_.size(); ++i)
        reported.push_back(changes_[i].position);
    if (reported != expected)
        Fail(Text("the slider reported changes [", List(reported), " ] for positions [", List(expected),
                  " ]"));
    for (; changesChecked_ < changes_.size(); ++changesChecked_) {
        const Change& change = changes_[changesChecked_];
        const std::string want = Label1For(change.position);
        if (change.label1 != want)
            Fail(Text("after the change to ", change.position, " Label1 shows ", Quote(change.label1),
                      ", expected ", Quote(want)));
    }
}

void SoakModel::CheckSlider(int value, const std::string& label1) const
{
    if (value != position_)
        Fail(Text("the slider is at ", value, ", expected ", position_));
    const std::string want = Label1For(value);
    if (label1 != want)
        Fail(Text("Label1 shows ", Quote(label1), ", expected ", Quote(want)));
}

// A brightness byte is stored as its offset from lowest, so the byte lowest + 5 stands for
// position 5. The index check runs before changes_[index] is read, and SentChanges() never exceeds
// changes_.size(), so that read stays in range.
void SoakModel::TakeReceived(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t sentChanges = SentChanges();
    const int lowest = BrightnessCommand(MinPosition);
    const int highest = BrightnessCommand(MaxPosition);
    for (const std::uint8_t byte : bytes) {
        ++receivedSeen_;
        if (byte == PollRequest) {
            ++polls_;
            continue;
        }
        if (byte < lowest || byte > highest)
            Fail(Text("the device received the byte ", int(byte)));
        const std::size_t index = commands_.size();
        commands_.push_back(byte - lowest);
        if (index >= sentChanges)
            Fail(Text("the device received the brightness byte ", int(byte), " beyond the slider's ",
                      sentChanges, " changes"));
        if (commands_[index] != changes_[index].position)
            Fail(Text("brightness byte ", index + 1, " is ", int(byte), ", for position ", commands_[index],
                      ", but the slider took ", changes_[index].position));
    }
}

void SoakModel::CheckNoMorePollsThanTicks() const
{
    if (polls_ > ticks_)
        Fail(Text("the device received ", polls_, " polls in ", ticks_, " timer ticks"));
}

void SoakModel::CheckCommandsComplete() const
{
    if (AllCommandsReceived())
        return;
    Fail(hungUp_
             ? Text("the device got ", commands_.size(), " of the ", SentChanges(),
                    " brightness bytes sent before the hang-up")
             : Text("the device got only ", commands_.size(), " of ", SentChanges(), " brightness bytes"));
}

// Compared with all changes, not with SentChanges(), so only the counts before a hang-up can match
// here.
void SoakModel::CheckQuietCounts() const
{
    if (polls_ != ticks_ || commands_.size() != changes_.size())
        Fail(Text("the device received ", polls_, " polls and ", commands_.size(), " brightness bytes for ",
                  ticks_, " ticks and ", changes_.size(), " slider changes"));
}

// everSent_ keeps every value ever seen, and lastSent_ only the most recent one.
void SoakModel::TakeSent(const std::vector<std::uint8_t>& bytes)
{
    for (const std::uint8_t b : bytes) {
        everSent_[b] = true;
        lastSent_ = b;
        ++sentSeen_;
    }
}

std::string SoakModel::LastReadingText() const
{
    return lastSent_ < 0 ? std::string("00") : readingTexts_[static_cast<std::size_t>(lastSent_)];
}

// The frozen text is checked first. "00" then passes only until another text has matched, and a
// match may be the text of any byte ever sent, not only the last.
void SoakModel::CheckLabel2(const std::string& text)
{
    if (hungUp_ && hungUpQuiet_ && text != label2AtHangUp_)
        Fail(Text("Label2 changed from ", Quote(label2AtHangUp_), " to ", Quote(text), " after the hang-up"));
    if (text == "00") {
        if (label2Set_)
            Fail("Label2 went back to \"00\"");
        return;
    }
    for (std::size_t b = 0; b < 256; ++b)
        if (everSent_[b] && readingTexts_[b] == text) {
            label2Set_ = true;
            return;
        }
    Fail(Text("Label2 shows ", Quote(text), ", the text of no byte the device sent"));
}

// From here SentChanges() stops growing and ChangesSinceHangUp() counts the changes made
// afterwards.
void SoakModel::HangUp(bool quiet, std::string label1, std::string label2)
{
    hungUp_ = true;
    hungUpQuiet_ = quiet;
    changesAtHangUp_ = changes_.size();
    label1AtHangUp_ = std::move(label1);
    label2AtHangUp_ = std::move(label2);
}

// Any box before the hang-up fails at once. After it, the text's prefix picks the counter, and any
// other text fails.
void SoakModel::TakeBox(const std::string& text, const std::string& title, int openBoxes,
                        const std::string& appTitle)
{
    if (!hungUp_)
        Fail(Text("an error box before the hang-up: ", Quote(text)));
    if (openBoxes != 1)
        Fail(Text(openBoxes, " error boxes open at once"));
    if (title != appTitle)
        Fail(Text("an error box titled ", Quote(title)));
    if (StartsWith(text, UnplugReport))
        ++boxes_.unplugReports;
    else if (StartsWith(text, CountFailure))
        ++boxes_.countReports;
    else if (StartsWith(text, WriteFailure))
        ++boxes_.writeReports;
    else
        Fail(Text("an unexpected error box after the hang-up: ", Quote(text)));
}

// Checked against the changes made since the hang-up, with the rule set out in
// HangUpShownAsOneOutage.
void SoakModel::CheckOutage() const
{
    const std::size_t changesAfter = ChangesSinceHangUp();
    if (!HangUpShownAsOneOutage(boxes_, changesAfter))
        Fail(Text("the hang-up of a ", hungUpQuiet_ ? "quiet" : "busy", " line was reported ",
                  boxes_.unplugReports, " times, the count of waiting bytes failed ", boxes_.countReports,
                  " times, and ", boxes_.writeReports, " write failures were shown for ", changesAfter,
                  " slider changes and the poll"));
}

} // namespace zentrik::soak
