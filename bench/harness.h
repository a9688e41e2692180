// The benchmark's own small harness: clocks, what a process uses (from /proc) and the
// "key value" lines children report with; the medians and the table are in bench/table.h.
#pragma once

#include <sys/types.h>

#include "bench/table.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// A child reports with "key value" lines on its standard output.
using Fields = std::map<std::string, double>;
Fields ParseFields(const std::string& text);
void Report(const std::string& key, double value);

} // namespace bench
