#include "atomic_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dibio_tool {

namespace {

// The temporary files that exist now. A file is made and entered, or renamed or
// removed and struck off, under the mutex, so the thread that cleans up after an
// interrupt, once it holds the mutex, sees every one and no new one is made.
std::mutex pending_mutex;
std::set<std::string>& Pending() {
    static auto* pending = new std::set<std::string>;  // outlives static destruction
    return *pending;
}

void (*interrupt_report)(void*) = nullptr;  // under pending_mutex
void* interrupt_report_context = nullptr;

// Runs on a thread of its own and waits for an interrupt, which every other
// thread has blocked. It keeps the mutex to the end.
void CleanUpOnInterrupt(sigset_t interrupts) {
    int signal_number = 0;
    while (sigwait(&interrupts, &signal_number) != 0) {
    }
    pending_mutex.lock();
    for (const std::string& path : Pending()) unlink(path.c_str());
    if (interrupt_report) interrupt_report(interrupt_report_context);
    std::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

// The process's umask, read once: reading it means setting it, so it is read
// before other threads create files.
mode_t CreationMask() {
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// Renames without replacing an existing target. Where the file system cannot
// do that in one step, a hard link does it (it fails on an existing name).
int RenameKeepingTarget(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST) return -1;
    if (access(to, F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

}  // namespace

bool BeginOutput(const std::string& target, AtomicOutput& output) {
    output.target = target;
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = folder + "." + base + ".dibio-XXXXXX";
    const mode_t mask = CreationMask();
    {
        std::lock_guard<std::mutex> guard(pending_mutex);
        output.fd = mkostemp(name.data(), O_CLOEXEC);
        if (output.fd < 0) return false;
        output.temporary = name;
        Pending().insert(name);
    }
    // mkstemp makes the file private; give it the permissions a new file gets.
    fchmod(output.fd, 0666 & ~mask);
    return true;
}

bool CommitOutput(AtomicOutput& output, bool replace) {
    bool ok = fsync(output.fd) == 0;
    int saved = errno;
    if (close(output.fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    output.fd = -1;
    std::lock_guard<std::mutex> guard(pending_mutex);
    if (ok) {
        int moved = replace ? rename(output.temporary.c_str(), output.target.c_str())
                            : RenameKeepingTarget(output.temporary.c_str(), output.target.c_str());
        if (moved != 0) {
            ok = false;
            saved = errno;
        }
    }
    if (!ok) unlink(output.temporary.c_str());
    Pending().erase(output.temporary);
    errno = saved;
    return ok;
}

void AbandonOutput(AtomicOutput& output) {
    if (output.fd >= 0) close(output.fd);
    output.fd = -1;
    std::lock_guard<std::mutex> guard(pending_mutex);
    unlink(output.temporary.c_str());
    Pending().erase(output.temporary);
}

void SetInterruptReport(void (*report)(void*), void* context) {
    std::lock_guard<std::mutex> guard(pending_mutex);
    interrupt_report = report;
    interrupt_report_context = context;
}

void InstallInterruptCleanup() {
    CreationMask();
    sigset_t interrupts, blocked;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
    blocked = interrupts;
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    try {
        std::thread(CleanUpOnInterrupt, interrupts).detach();
    } catch (const std::system_error&) {
        // No thread to clean up: let interrupts end the process as they would.
        pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
    }
}

}  // namespace dibio_tool
