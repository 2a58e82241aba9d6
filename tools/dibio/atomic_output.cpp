#include "atomic_output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dibio_tool {

namespace {

// The temporary file an interrupt must remove: a fixed buffer, since the signal
// handler may only make async-signal-safe calls.
char pending_path[4096];
volatile sig_atomic_t pending_set = 0;

void OnInterrupt(int signal_number) {
    if (pending_set) unlink(pending_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void ClearPending() { pending_set = 0; }

}  // namespace

bool BeginOutput(const std::string& target, AtomicOutput& output) {
    output.target = target;
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    output.temporary = folder + "." + base + ".dibio-XXXXXX";
    if (output.temporary.size() >= sizeof pending_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(pending_path, output.temporary.c_str());
    output.fd = mkstemp(pending_path);
    if (output.fd < 0) return false;
    output.temporary = pending_path;
    pending_set = 1;
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(output.fd, 0666 & ~mask);
    return true;
}

bool CommitOutput(AtomicOutput& output) {
    bool ok = fsync(output.fd) == 0;
    int saved = errno;
    if (close(output.fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    output.fd = -1;
    if (ok && rename(output.temporary.c_str(), output.target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) unlink(output.temporary.c_str());
    ClearPending();
    errno = saved;
    return ok;
}

void AbandonOutput(AtomicOutput& output) {
    if (output.fd >= 0) close(output.fd);
    output.fd = -1;
    unlink(output.temporary.c_str());
    ClearPending();
}

void InstallInterruptCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, OnInterrupt);
}

}  // namespace dibio_tool
