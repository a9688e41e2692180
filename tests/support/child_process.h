// Child processes of a test program: started with their output in a log, waited for with a
// bound. For tests that run a case in a process of its own (one that may crash, hang or need
// other rights) and for helpers that a test starts beside it (a file system, a sound server).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace child_process {

// This program's own executable, to start again with other arguments.
inline std::string SelfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Starts arguments[0] (searched in PATH) with this process's environment and extraEnvironment
// ("NAME=value", in place of the variable of that name), standard output and error going to
// `log`. The child's pid, or -1 when it cannot be started.
inline pid_t Spawn(
    std::vector<std::string> arguments, const std::string& log, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    const auto given = [&](const char* entry) {
        const char* end = std::strchr(entry, '=');
        const std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        return std::any_of(extraEnvironment.begin(), extraEnvironment.end(), [&](const std::string& e) {
            return e.size() > length && e.compare(0, length, entry, length) == 0 && e[length] == '=';
        });
    };
    for (char** e = environ; *e; ++e) {
        if (!given(*e))
            environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a child at most `limit`; kills it past that. The status, or nullopt if it was killed.
inline std::optional<int> Reap(pid_t pid, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    // Not for ever: a process with a thread in a read that never comes back cannot die.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(10ms);
    return std::nullopt;
}

} // namespace child_process
