/*
 * Collects the lines of a results table and prints them together, since a column's width depends
 * on every row. Section, Row and Note append to lines_ in the order they are called, and Row
 * already turns its figures into text, works out the ratio and judges the goal. Print goes over
 * the lines twice, once for the widths and once to write them, and changes none.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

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
    // With an even count, the mean of the middle two: 1, 2, 4, 10 gives (2 + 4) / 2 = 3. With 1,
    // 2, 4 it is the element at index 1, which is 2.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

std::string Format(const std::optional<Summary>& summary, int decimals)
{
    if (!summary)
        return "–";
    char text[128];
    // A single value is its own minimum and maximum, so no range is shown; several read like "2.5
    // [1.0–4.0]".
    if (summary->count == 1)
        std::snprintf(text, sizeof text, "%.*f", decimals, summary->median);
    else
        std::snprintf(text, sizeof text, "%.*f [%.*f–%.*f]", decimals, summary->median, decimals, summary->min,
            decimals, summary->max);
    return text;
}

void Table::Section(std::string title, std::string first, std::string second)
{
    lines_.push_back({false, true, std::move(title), {}, std::move(first), std::move(second), {}, {}});
}

void Table::Row(std::string measure, std::string file, std::optional<Summary> first, std::optional<Summary> second,
    int decimals, Goal goal)
{
    std::optional<double> ratio; // rounded as shown: a ratio printed as 1.05 meets "≤ 1.05"
    // No ratio of figures too small to show: 0.0 against 0.0 says nothing.
    const double smallest = std::pow(10.0, -decimals) / 2;
    // With one decimal the threshold is 0.05, about where a figure starts to print as 0.1; being
    // above zero, it also rules out a division by zero. Medians of 10.54 and 10 give 1.054,
    // rounded to 1.05.
    if (first && second && second->median >= smallest && first->median >= smallest)
        ratio = std::round(first->median / second->median * 100) / 100;
    char text[96] = "";
    // The caller's own verdict stands unless a case below can work one out; a ratio goal without a
    // ratio keeps it.
    std::optional<bool> met = goal.met;
    switch (goal.kind) {
    case Goal::Kind::None:
    case Goal::Kind::Text:
        break;
    case Goal::Kind::RatioAtMost:
    case Goal::Kind::RatioAtLeast:
        std::snprintf(text, sizeof text, "ratio %s %.2f", goal.kind == Goal::Kind::RatioAtMost ? "≤" : "≥", goal.limit);
        if (ratio)
            met = goal.kind == Goal::Kind::RatioAtMost ? *ratio <= goal.limit : *ratio >= goal.limit;
        break;
    case Goal::Kind::FirstAtMost:
        std::snprintf(text, sizeof text, "≤ %g", goal.limit);
        // The median is compared unrounded, unlike the ratio.
        if (first)
            met = first->median <= goal.limit;
        break;
    }
    std::string goalText = goal.kind == Goal::Kind::Text ? goal.text : text;
    if (met)
        goalText += *met ? ": met" : ": missed";
    char ratioText[32] = "–";
    if (ratio)
        std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
    lines_.push_back({false, false, std::move(measure), std::move(file), Format(first, decimals),
        Format(second, decimals), ratioText, std::move(goalText)});
}

void Table::Note(std::string text)
{
    lines_.push_back({true, false, std::move(text), {}, {}, {}, {}, {}});
}

namespace {

// Columns are counted in characters, not bytes: the figures use "–", "≤" and "µ".
std::size_t Width(const std::string& text)
{
    std::size_t n = 0;
    // In UTF-8 each byte after a character's first has the form 10xxxxxx and is skipped: the three
    // bytes of "≤" count as one.
    for (const unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string Pad(const std::string& text, std::size_t width)
{
    const std::size_t w = Width(text);
    // The test comes first because width - w is unsigned and would wrap to a huge count for a text
    // wider than its column.
    return w >= width ? text : text + std::string(width - w, ' ');
}

} // namespace

void Table::Print() const
{
    std::size_t measureWidth = 8, fileWidth = 4, firstWidth = 6, secondWidth = 6, ratioWidth = 5;
    for (const Line& line : lines_) {
        // A section's column names are as wide as its figures.
        firstWidth = std::max(firstWidth, Width(line.first));
        secondWidth = std::max(secondWidth, Width(line.second));
        // Titles and notes are printed unpadded on lines of their own, so a long one must not
        // widen the measure column.
        if (line.isNote || line.isSection)
            continue;
        measureWidth = std::max(measureWidth, Width(line.measure));
        fileWidth = std::max(fileWidth, Width(line.file));
        ratioWidth = std::max(ratioWidth, Width(line.ratio));
    }
    // The 8 is the four gaps of two spaces between the five columns. The fixed 22 covers what
    // follows the ratio, so a long goal runs past the rule.
    const std::size_t total = measureWidth + fileWidth + firstWidth + secondWidth + ratioWidth + 8 + 22;
    for (const Line& line : lines_) {
        std::string text;
        // A section without column names prints its title alone, with no header or rule.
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
        // Padding leaves spaces at the end of a row whose goal is empty.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
}

} // namespace bench
