#include "bench/harness.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

double Milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

double ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::optional<Summary> Summarize(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Summary s;
    s.count = n;
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

namespace {

// The value of a "Name:   1234 kB" line of /proc/<pid>/status, in KiB.
std::optional<double> StatusField(const std::string& path, const std::string& name)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':')
            return std::stod(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessUse> ReadProcessUse(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream statFile(folder + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the command's closing parenthesis: state (field 3), ..., utime (14), stime (15).
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field && fields.size() < 13;)
        fields.push_back(field);
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    ProcessUse use;
    use.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    const auto rss = StatusField(folder + "/status", "VmRSS");
    const auto hwm = StatusField(folder + "/status", "VmHWM");
    if (!rss || !hwm)
        return std::nullopt;
    use.rssMiB = *rss / 1024;
    use.peakRssMiB = *hwm / 1024;
    return use;
}

double OwnRssKiB()
{
    return StatusField("/proc/self/status", "VmRSS").value_or(0);
}

double OwnHeapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

Fields ParseFields(const std::string& text)
{
    Fields fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        double value = 0;
        if (words >> key >> value)
            fields[key] = value;
    }
    return fields;
}

void Report(const std::string& key, double value)
{
    std::printf("%s %.6f\n", key.c_str(), value);
    std::fflush(stdout);
}

std::string Format(const std::optional<Summary>& summary, int decimals)
{
    if (!summary)
        return "–";
    char text[128];
    if (summary->count == 1)
        std::snprintf(text, sizeof text, "%.*f", decimals, summary->median);
    else
        std::snprintf(text, sizeof text, "%.*f [%.*f–%.*f]", decimals, summary->median, decimals, summary->min,
            decimals, summary->max);
    return text;
}

void Table::Section(std::string title, std::string first, std::string second)
{
    Line line;
    line.isSection = true;
    line.measure = std::move(title);
    line.first = std::move(first);
    line.second = std::move(second);
    lines_.push_back(std::move(line));
}

void Table::Row(std::string measure, std::string file, std::optional<Summary> first, std::optional<Summary> second,
    int decimals, Goal goal)
{
    Line line;
    line.measure = std::move(measure);
    line.file = std::move(file);
    line.first = Format(first, decimals);
    line.second = Format(second, decimals);
    std::optional<double> ratio;
    // No ratio of figures too small to show: 0.0 against 0.0 says nothing.
    const double smallest = std::pow(10.0, -decimals) / 2;
    if (first && second && second->median >= smallest && first->median >= smallest) {
        ratio = first->median / second->median;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", *ratio);
        line.ratio = text;
    } else {
        line.ratio = "–";
    }
    char text[96];
    std::optional<bool> met;
    switch (goal.kind) {
    case Goal::Kind::None:
        break;
    case Goal::Kind::RatioAtMost:
        std::snprintf(text, sizeof text, "ratio ≤ %.2f", goal.limit);
        line.goal = text;
        // Judged as shown: a ratio printed as 1.05 meets "≤ 1.05".
        if (ratio)
            met = std::round(*ratio * 100) / 100 <= goal.limit;
        break;
    case Goal::Kind::RatioAtLeast:
        std::snprintf(text, sizeof text, "ratio ≥ %.2f", goal.limit);
        line.goal = text;
        if (ratio)
            met = std::round(*ratio * 100) / 100 >= goal.limit;
        break;
    case Goal::Kind::FirstAtMost:
        std::snprintf(text, sizeof text, "≤ %g", goal.limit);
        line.goal = text;
        if (first)
            met = first->median <= goal.limit;
        break;
    case Goal::Kind::Text:
        line.goal = goal.text;
        met = goal.met;
        break;
    }
    if (met)
        line.goal += *met ? ": met" : ": missed";
    lines_.push_back(std::move(line));
}

void Table::Note(std::string text)
{
    Line line;
    line.isNote = true;
    line.measure = std::move(text);
    lines_.push_back(std::move(line));
}

namespace {

// Columns are counted in characters, not bytes: the figures use "–", "≤" and "µ".
std::size_t Width(const std::string& text)
{
    std::size_t n = 0;
    for (const unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string Pad(const std::string& text, std::size_t width)
{
    const std::size_t w = Width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

} // namespace

void Table::Print() const
{
    std::size_t measureWidth = 8, fileWidth = 4, firstWidth = 6, secondWidth = 6, ratioWidth = 5;
    for (const Line& line : lines_) {
        if (line.isNote || line.isSection)
            continue;
        measureWidth = std::max(measureWidth, Width(line.measure));
        fileWidth = std::max(fileWidth, Width(line.file));
        firstWidth = std::max(firstWidth, Width(line.first));
        secondWidth = std::max(secondWidth, Width(line.second));
        ratioWidth = std::max(ratioWidth, Width(line.ratio));
    }
    for (const Line& line : lines_) {
        firstWidth = std::max(firstWidth, Width(line.first));
        secondWidth = std::max(secondWidth, Width(line.second));
    }
    const std::size_t total = measureWidth + fileWidth + firstWidth + secondWidth + ratioWidth + 8 + 22;
    for (const Line& line : lines_) {
        std::string text;
        if (line.isSection && line.first.empty() && line.second.empty()) {
            text = "\n" + line.measure;
        } else if (line.isSection) {
            text = "\n" + line.measure + "\n" + Pad("", measureWidth) + "  " + Pad("file", fileWidth) + "  " +
                Pad(line.first, firstWidth) + "  " + Pad(line.second, secondWidth) + "  " + Pad("ratio", ratioWidth) +
                "  goal\n" + std::string(total, '-');
        } else if (line.isNote) {
            text = "  " + line.measure;
        } else {
            text = Pad(line.measure, measureWidth) + "  " + Pad(line.file, fileWidth) + "  " +
                Pad(line.first, firstWidth) + "  " + Pad(line.second, secondWidth) + "  " +
                Pad(line.ratio, ratioWidth) + "  " + line.goal;
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
}

} // namespace bench
