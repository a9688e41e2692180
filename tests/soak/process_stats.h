// What a long run must give back: open file descriptors, threads and resident memory of this
// process, read from /proc.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace soak {

inline std::size_t CountEntries(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// The iterator's own descriptor is among those counted, the same one every time.
inline std::size_t OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

inline std::size_t Threads()
{
    return CountEntries("/proc/self/task");
}

// Resident memory in MiB.
inline double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The names of this process's descriptors, for a report of what was left open.
inline std::string DescribeDescriptors()
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        text += entry.path().filename().string() + " -> " +
            std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return text;
}

// Built with AddressSanitizer, freed memory is held in quarantine and RSS says little.
constexpr bool UnderAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

} // namespace soak
