#include "atomic_output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dibio_tool {

namespace {

// The temporary files an interrupt must remove: fixed buffers, since the signal
// handler may only make async-signal-safe calls. A slot's path is written while
// its state is kClaimed and read by the handler only once it is kPending.
enum SlotState : int { kFree = 0, kClaimed = 1, kPending = 2 };
struct PendingSlot {
    char path[4096];
    std::atomic<int> state{kFree};
};
PendingSlot pending[kMaxPendingOutputs];
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the slots lock-free");

void OnInterrupt(int signal_number) {
    for (PendingSlot& slot : pending) {
        if (slot.state.load(std::memory_order_acquire) == kPending) unlink(slot.path);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

int ClaimSlot() {
    for (int i = 0; i < kMaxPendingOutputs; ++i) {
        int expected = kFree;
        if (pending[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) return i;
    }
    return -1;
}

void ReleaseSlot(AtomicOutput& output) {
    if (output.slot >= 0) pending[output.slot].state.store(kFree, std::memory_order_release);
    output.slot = -1;
}

// The process's umask, read once: reading it means setting it, and other
// threads may be creating files later on.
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
    output.temporary = folder + "." + base + ".dibio-XXXXXX";
    if (output.temporary.size() >= sizeof pending[0].path) {
        errno = ENAMETOOLONG;
        return false;
    }
    output.slot = ClaimSlot();
    if (output.slot < 0) {
        errno = EMFILE;
        return false;
    }
    PendingSlot& slot = pending[output.slot];
    std::strcpy(slot.path, output.temporary.c_str());
    output.fd = mkostemp(slot.path, O_CLOEXEC);
    if (output.fd < 0) {
        int saved = errno;
        ReleaseSlot(output);
        errno = saved;
        return false;
    }
    output.temporary = slot.path;
    slot.state.store(kPending, std::memory_order_release);
    // mkstemp makes the file private; give it the permissions a new file gets.
    fchmod(output.fd, 0666 & ~CreationMask());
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
    if (ok) {
        int moved = replace ? rename(output.temporary.c_str(), output.target.c_str())
                            : RenameKeepingTarget(output.temporary.c_str(), output.target.c_str());
        if (moved != 0) {
            ok = false;
            saved = errno;
        }
    }
    if (!ok) unlink(output.temporary.c_str());
    ReleaseSlot(output);
    errno = saved;
    return ok;
}

void AbandonOutput(AtomicOutput& output) {
    if (output.fd >= 0) close(output.fd);
    output.fd = -1;
    unlink(output.temporary.c_str());
    ReleaseSlot(output);
}

void InstallInterruptCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, OnInterrupt);
}

}  // namespace dibio_tool
