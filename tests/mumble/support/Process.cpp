/*
 * Runs child processes with fork and execvpe. runCommand waits for a short command and collects
 * its merged stdout and stderr through a pipe. ChildProcess keeps a long-running child, with a
 * reader thread that splits its output into lines under mutex_. Both use spawn(), which merges
 * `env` into the inherited environment and connects pipe ends to the child's descriptors 0, 1 and
 * 2. Pipes are created with O_CLOEXEC, so only the dup2 copies survive exec.
 */
#include "tests/mumble/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace krtest {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int stdinFd,
            int stdoutFd) {
    // Everything the child needs is prepared before the fork: the parent has
    // threads, so the child may only call async-signal-safe functions.
    std::vector<std::string> environment;
    // Inherited entries whose name is in `env` are skipped here and added again below with the new
    // value, so `env` overrides a variable instead of duplicating it.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (env.count(name) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    // The parent returns at once with the child's PID, or -1 when fork fails; only the child goes
    // on to rewire its descriptors and exec.
    if (pid != 0) return pid;
    ::dup2(stdinFd, 0);
    ::dup2(stdoutFd, 1);
    ::dup2(stdoutFd, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

// Maps a wait status the way a shell does: a normal exit gives its code, and a signal gives 128
// plus the signal number (SIGKILL, 9, gives 137). Anything else gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds timeout,
                         const std::map<std::string, std::string>& env) {
    CommandResult result;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    pid_t pid = spawn(argv, env, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    // All input is written in one call before any output is read. The write end is then closed so
    // the child sees end of input.
    if (!input.empty()) {
        [[maybe_unused]] auto written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    // Reads until end of file or the deadline. poll waits 100 ms at a time so the deadline is
    // rechecked even when the child is silent.
    while (Clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Once output ends, the child gets up to 50 × 20 ms to be reaped, cut short by the deadline.
    // Otherwise it is killed and reaped, and exitCode stays -1.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result.exitCode = exitCodeOf(status);
            return result;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.exitCode = -1;
    return result;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test through writeLine
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // If fork failed, pid_ is -1. The reader still starts, sees end of file because the write end
    // is closed, and start() returns false.
    pid_ = spawn(argv, env, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    const int readFd = out[0];
    // The reader splits output on '\n' and drops the newline. When the pipe ends, it keeps any
    // unterminated remainder as a last line. It owns readFd and closes it.
    reader_ = std::thread([this, readFd] {
        std::string pending;
        char buffer[4096];
        while (true) {
            ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending);
        }
        ::close(readFd);
    });
    return pid_ > 0;
}

// Polls every 20 ms. On a time-out it returns -1 and keeps tracking the child. Once the child is
// reaped, pid_ becomes -1 and later calls return the stored exit code.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exitCode_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (true) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = exitCodeOf(status);
            pid_ = -1;
            break;
        }
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return exitCode_;
}

// Sends `signal` and waits up to `timeout`. If the child is still there, it sends SIGKILL and
// waits up to 5 s more.
int ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, signal);
    int code = wait(timeout);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        code = wait(std::chrono::seconds(5));
    }
    return code;
}

void ChildProcess::signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Reaps without blocking. If the child has ended, records its exit code and joins the reader,
// which finishes at end of file.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = exitCodeOf(status);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        return false;
    }
    return true;
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Rescans every collected line every 10 ms, so a line that appeared before the call also counts.
bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& line : lines_) {
                if (line.find(text) != std::string::npos) return true;
            }
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::writeLine(const std::string& line) {
    // Does nothing once input is closed. SIGPIPE is ignored from start(), so writing to a child
    // that has ended fails quietly.
    if (input_ < 0) return;
    std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(input_, text.data(), text.size());
}

}  // namespace krtest
