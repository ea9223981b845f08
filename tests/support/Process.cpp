/*
 * Starts, waits on and stops child processes for tests, and finds and probes loopback ports.
 * startProcess resolves the program's path and builds the argument array before forking, so the
 * child only redirects its descriptors and calls exec. waitForProcess polls waitpid every 10 ms
 * until a deadline, and runCommand and stopProcess build on it. freeLoopbackPort gets a port from
 * the kernel by binding to port 0 and then closes the socket, so nothing holds the port until a
 * server binds it; waitForPort then polls with connect every 20 ms until something listens there.
 */
#include "tests/support/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace krtest {
namespace {

using Clock = std::chrono::steady_clock;

// A name that contains a slash is returned unchanged. Otherwise each PATH entry is tried in turn
// ("/usr/bin:/bin" when PATH is unset), then /usr/sbin and /sbin, and the first executable match
// is returned; an empty string means no match was found.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // Empty entries, as in "a::b" or a trailing colon, are skipped rather than read as the
        // current folder.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

}  // namespace

pid_t startProcess(const std::vector<std::string>& argv, const fs::path& log) {
    const std::string program = findProgram(argv.at(0));
    if (program.empty()) return -1;
    // The pointers point into argv's own strings and are gathered before fork, so the child
    // allocates nothing; the trailing nullptr ends the list for execv.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // O_APPEND lets several runs share one log. O_CLOEXEC keeps this descriptor out of the exec'd
    // program, which sees the log only through the dup2 copies, since those don't inherit the
    // flag.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent's PID is read before fork. If the parent died before prctl ran, the child has
        // already been reparented and would never get the death signal, so it exits with 127
        // instead.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Standard input comes from /dev/null, so a child that reads it gets end of file at once.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(out);
    // This is -1 when fork failed; the parent closes the log descriptor in either case.
    return pid;
}

bool waitForProcess(pid_t pid, int timeoutMs, int* status) {
    int ignored = 0;
    if (status == nullptr) status = &ignored;
    // With a timeout of 0 the child is checked exactly once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        // A waitpid error, such as a child that was already reaped, also counts as ended; r == 0
        // means the child is still running.
        if (r == pid || r < 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stopProcess(pid_t pid, int graceMs) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // A child that outlives the grace period is killed and reaped, so it never stays behind as a
    // zombie.
    if (!waitForProcess(pid, graceMs, &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

std::string selfExecutable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

int runCommand(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = startProcess(argv, log);
    if (pid < 0) return -1;
    int status = 0;
    // A command still running after 60 s is killed and reaped, and counts as failed.
    if (!waitForProcess(pid, 60'000, &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // Death by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A return of 0 means no port could be found.
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

bool waitForPort(int port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // Each attempt uses a new socket, because a socket whose connect failed is closed rather
        // than retried.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace krtest
