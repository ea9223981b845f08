// Child processes for the voice tests: short commands (openssl, sqlite3,
// sox) and long-running ones (the server, helper clients), stopped by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krtest {

struct CommandResult {
    int exitCode = -1;  // -1: could not run or timed out
    std::string output;  // standard output and standard error
};

// Runs `argv` to completion (killed after `timeout`), with `input` on its
// standard input and `env` added to its environment.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::seconds timeout = std::chrono::seconds(30),
                         const std::map<std::string, std::string>& env = {});

// A long-running child whose output lines are collected by a reader thread.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    // Sends `signal` and waits (bounded) for the end; SIGKILL after the time-out.
    int stop(int signal = 15, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends `signal` and returns (SIGSTOP and SIGCONT freeze and resume it).
    void signal(int signal);
    // Waits (bounded) for the child to end by itself; its exit code, or -1.
    int wait(std::chrono::milliseconds timeout);
    bool running();
    pid_t pid() const { return pid_; }

    std::vector<std::string> lines() const;
    // Waits until a line containing `text` appeared, at most `timeout`.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout) const;
    // Writes a line to the child's standard input.
    void writeLine(const std::string& line);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int exitCode_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace krtest
