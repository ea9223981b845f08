// Child processes and loopback ports for tests: servers, helper runs of the
// test binary itself, command-line tools.
//
// Children are started with fork and exec, their output appended to a log
// file, and they receive SIGTERM if the thread that started them ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krtest {

// Starts argv (argv[0] searched in PATH, then /usr/sbin and /sbin) with
// standard output and error appended to `log`; -1 when it cannot start.
pid_t startProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Waits at most `timeoutMs` for `pid` to end; true when it has (and was
// reaped), with its wait status in `status`.
bool waitForProcess(pid_t pid, int timeoutMs, int* status = nullptr);

// SIGTERM, then SIGKILL after `graceMs`; always reaps the child.
void stopProcess(pid_t pid, int graceMs = 5000);

// Runs a command to its end (at most 60 s) and returns its exit status, or
// -1 when it could not run, was killed or timed out.
int runCommand(const std::vector<std::string>& argv, const std::filesystem::path& log);

// The path of the running executable.
std::string selfExecutable();

// A port of 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Waits (at most `timeoutMs`) until 127.0.0.1:port accepts connections.
bool waitForPort(int port, int timeoutMs);

}  // namespace krtest
