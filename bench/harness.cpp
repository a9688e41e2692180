/*
 * Takes CPU time from the thread clock, process figures from /proc and heap use from malloc.
 * Process and own-memory reads share one status-line lookup, and each call reads afresh, keeping
 * no state.
 */
#include "bench/bench.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace bench {

double ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

namespace {

// The value of a "Name:   1234 kB" line of /proc/<pid>/status, in KiB.
std::optional<double> StatusField(const std::string& path, const std::string& name)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The colon check stops a name matching a longer one it begins; stod skips the padding and
        // stops before "kB".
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
    // The last parenthesis, since a command name may itself contain spaces or ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the command's closing parenthesis: state (field 3), ..., utime (14), stime (15).
    std::istringstream rest(stat.substr(close + 1));
    std::string skipped;
    // Drops the eleven fields 3 to 13, leaving utime next.
    for (int field = 3; field < 14; ++field)
        rest >> skipped;
    double utime = 0, stime = 0;
    const auto hwm = StatusField(folder + "/status", "VmHWM");
    if (!(rest >> utime >> stime) || !hwm)
        return std::nullopt;
    return ProcessUse{(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)), *hwm / 1024};
}

double OwnRssKiB()
{
    return StatusField("/proc/self/status", "VmRSS").value_or(0);
}

double OwnHeapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    // Blocks malloc maps separately are counted in hblkhd, not in uordblks.
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

} // namespace bench
