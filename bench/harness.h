// The benchmark's own small harness: clocks, what a process uses (from /proc) and the lines
// children report their figures with; the figures' structs, medians and the table are in
// bench/figures.h and bench/table.h.
#pragma once

#include <sys/types.h>

#include "bench/figures.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration span);
double Seconds(Clock::duration span);

// CPU time of the calling thread, in microseconds.
double ThreadCpuMicroseconds();

// What a running process has used so far, read from /proc.
struct ProcessUse {
    double cpuSeconds = 0; // user + system, all its threads, since exec
    double rssMiB = 0;     // resident now
    double peakRssMiB = 0; // VmHWM: the most it was ever resident
};
std::optional<ProcessUse> ReadProcessUse(pid_t pid);

// This process's resident memory and the C heap in use, KiB.
double OwnRssKiB();
double OwnHeapKiB();

// A child reports its figures as a line of numbers on its standard output (bench/figures.h).
template <class Figures>
void Report(const Figures& figures)
{
    std::printf("%s\n", ToLine(figures).c_str());
    std::fflush(stdout);
}

// What a child reported: the figures of each line.
template <class Figures>
std::vector<Figures> Reports(const std::string& output)
{
    std::vector<Figures> reports;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (const auto figures = FromLine<Figures>(line))
            reports.push_back(*figures);
    return reports;
}

} // namespace bench
