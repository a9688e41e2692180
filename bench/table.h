// Medians with min–max and the table a benchmark run ends with: sections of rows, each a pair
// of figures, their ratio and the goal it is held against. Plain C++, shared by the Linux
// benchmark and the Windows one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t count = 0;
};

// Nothing when there are no values.
std::optional<Summary> Summarize(std::vector<double> values);

// What a row is held against; the table says whether it was met.
struct Goal {
    enum class Kind { None, RatioAtMost, RatioAtLeast, FirstAtMost, Text };
    Kind kind = Kind::None;
    double limit = 0;
    std::string text;        // for Kind::Text: what was asked
    std::optional<bool> met; // for Kind::Text: decided by the caller
};

// The printed result: sections of rows, each row a pair of figures and their ratio.
class Table {
public:
    static Goal RatioAtMost(double limit) { return {Goal::Kind::RatioAtMost, limit, {}, {}}; }
    static Goal RatioAtLeast(double limit) { return {Goal::Kind::RatioAtLeast, limit, {}, {}}; }
    static Goal FirstAtMost(double limit) { return {Goal::Kind::FirstAtMost, limit, {}, {}}; }
    static Goal Described(std::string text, std::optional<bool> met)
    {
        return {Goal::Kind::Text, 0, std::move(text), met};
    }

    // A section has its own names for the two columns compared.
    void Section(std::string title, std::string first, std::string second);
    void Row(std::string measure, std::string file, std::optional<Summary> first, std::optional<Summary> second,
        int decimals, Goal goal = {});
    // A row of plain text under the figures (how a measure was taken).
    void Note(std::string text);

    void Print() const;

private:
    struct Line {
        bool isNote = false;
        bool isSection = false;
        std::string measure, file, first, second, ratio, goal;
    };
    std::vector<Line> lines_;
};

// "12.3 [10.1–15.0]"; "–" when there is nothing.
std::string Format(const std::optional<Summary>& summary, int decimals);

} // namespace bench
