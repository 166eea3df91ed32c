// What a USB serial adapter was asked for, request by request: the line settings
// and the modem lines, with the moment of each. The host fills it from QEMU's
// trace of the emulated FTDI adapter, the guest from usbmon for CDC-ACM; both
// check it against marks that the link's tests set at known moments.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zentrik::vm
{

struct LineRequest {
    double at = 0; // seconds, on the clock the marks use
    enum Kind { Lines, Settings } kind = Lines;
    // Lines: the state each line is asked for; -1 for a line the request leaves alone.
    int dtr = -1, rts = -1;
    // Settings: what the request sets, as "baud 9600", "data N 8 1" or "flow none".
    std::string setting;
};

class LineHistory
{
public:
    std::vector<LineRequest> requests; // in order of time
    std::map<std::string, double> marks;

    // DTR or RTS up after every request up to `at`.
    bool RaisedAt(double at) const
    {
        int dtr = 0, rts = 0;
        for (const LineRequest& r : requests)
            if (r.at <= at && r.kind == LineRequest::Lines) {
                dtr = r.dtr >= 0 ? r.dtr : dtr;
                rts = r.rts >= 0 ? r.rts : rts;
            }
        return dtr || rts;
    }
    bool RaisedAtMark(const std::string& mark) const { return RaisedAt(marks.at(mark)); }

    // Modem-line requests after mark `from` up to mark `to`.
    int LineRequestsBetween(const std::string& from, const std::string& to) const
    {
        return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const LineRequest& r) {
            return r.kind == LineRequest::Lines && r.at > marks.at(from) && r.at <= marks.at(to);
        }));
    }

    // The longest time DTR or RTS stayed up, and how many times they went up.
    double LongestRaise(int* raises = nullptr) const
    {
        int dtr = 0, rts = 0, count = 0;
        double since = 0, longest = 0;
        for (const LineRequest& r : requests) {
            if (r.kind != LineRequest::Lines)
                continue;
            const bool before = dtr || rts;
            dtr = r.dtr >= 0 ? r.dtr : dtr;
            rts = r.rts >= 0 ? r.rts : rts;
            const bool after = dtr || rts;
            if (!before && after) {
                since = r.at;
                ++count;
            } else if (before && !after) {
                longest = std::max(longest, r.at - since);
            }
        }
        if (dtr || rts)
            longest = 1e9; // still up at the end
        if (raises)
            *raises = count;
        return longest;
    }

    // Every distinct setting requested, in order of first appearance.
    std::vector<std::string> Settings() const
    {
        std::vector<std::string> seen;
        for (const LineRequest& r : requests)
            if (r.kind == LineRequest::Settings &&
                std::find(seen.begin(), seen.end(), r.setting) == seen.end())
                seen.push_back(r.setting);
        return seen;
    }

    // The setting of a kind ("flow") in force at `at`, or empty.
    std::string SettingAt(const std::string& kind, double at) const
    {
        std::string value;
        for (const LineRequest& r : requests)
            if (r.at <= at && r.kind == LineRequest::Settings && r.setting.rfind(kind + " ", 0) == 0)
                value = r.setting;
        return value;
    }

    // What departs from the panel's line: settings other than 9600 8N1 without
    // flow control, DTR or RTS up at a mark the link's tests set while the port
    // was open ("opened", "exchanged", "held", "refused"), a refused open that
    // touched the lines, a raise longer than the open's own pulse.
    std::vector<std::string> Faults() const
    {
        std::vector<std::string> faults;
        for (const std::string& s : Settings())
            if (s.rfind("baud ", 0) == 0   ? s != "baud 9600"
                : s.rfind("data ", 0) == 0 ? s != "data N 8 1"
                                           : false)
                faults.push_back("the adapter was asked for " + s);
        for (const char* mark : {"opened", "exchanged", "held", "refused"}) {
            if (!marks.count(mark)) {
                faults.push_back(std::string("no mark ") + mark);
                continue;
            }
            if (RaisedAtMark(mark))
                faults.push_back(std::string("DTR or RTS up at ") + mark);
            const std::string flow = SettingAt("flow", marks.at(mark));
            if (!flow.empty() && flow != "flow none")
                faults.push_back(std::string("flow control at ") + mark + ": " + flow);
        }
        if (marks.count("held") && marks.count("refused") && LineRequestsBetween("held", "refused") != 0)
            faults.push_back("the refused open sent modem-line requests");
        if (LongestRaise() > 1.0)
            faults.push_back("DTR or RTS stayed up for " + std::to_string(LongestRaise()) + " s");
        return faults;
    }

    // One line per request, timed from the first, with the marks between.
    std::string Describe() const
    {
        std::string text;
        if (requests.empty())
            return "no requests\n";
        const double t0 = requests.front().at;
        std::vector<std::pair<double, std::string>> byTime;
        for (const auto& [name, at] : marks)
            byTime.emplace_back(at, name);
        std::sort(byTime.begin(), byTime.end());
        auto m = byTime.begin();
        char line[160];
        for (const LineRequest& r : requests) {
            for (; m != byTime.end() && m->first < r.at; ++m) {
                std::snprintf(line, sizeof line, "%10.3f ms  -- %s\n", (m->first - t0) * 1e3,
                              m->second.c_str());
                text += line;
            }
            if (r.kind == LineRequest::Lines)
                std::snprintf(line, sizeof line, "%10.3f ms  lines DTR %s RTS %s\n", (r.at - t0) * 1e3,
                              r.dtr < 0 ? "-"
                              : r.dtr   ? "on"
                                        : "off",
                              r.rts < 0 ? "-"
                              : r.rts   ? "on"
                                        : "off");
            else
                std::snprintf(line, sizeof line, "%10.3f ms  %s\n", (r.at - t0) * 1e3, r.setting.c_str());
            text += line;
        }
        for (; m != byTime.end(); ++m) {
            std::snprintf(line, sizeof line, "%10.3f ms  -- %s\n", (m->first - t0) * 1e3, m->second.c_str());
            text += line;
        }
        return text;
    }
};

} // namespace zentrik::vm
