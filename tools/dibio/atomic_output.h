// Output files that appear whole or not at all: written to a temporary file in
// the target's folder and renamed over the target only once complete. Several
// threads may each have outputs pending at once; an interrupt removes them all.
#pragma once

#include <string>

namespace dibio_tool {

struct AtomicOutput {
    std::string target;
    std::string temporary;
    int fd = -1;
};

// Creates the temporary file. On failure returns false with errno set.
bool BeginOutput(const std::string& target, AtomicOutput& output);

// Flushes, closes and renames into place. With replace false an existing target
// is kept and the commit fails with EEXIST, even when the target appeared only
// while the output was written. On failure the temporary file is removed and
// false returned with errno set.
bool CommitOutput(AtomicOutput& output, bool replace = true);

// Closes and removes the temporary file.
void AbandonOutput(AtomicOutput& output);

// Call before any other thread starts. An interrupt (SIGINT, SIGTERM, SIGHUP)
// then removes every temporary file still pending and ends the process by that
// signal. A write past the file-size limit or into a closed pipe fails with
// EFBIG or EPIPE instead of ending the process, so the output is abandoned
// like any failed write.
void InstallInterruptCleanup();

// Until called again with NULL, an interrupt runs report(context) once the
// temporary files are gone and before the process ends: the batch ends its
// progress line with what was done.
void SetInterruptReport(void (*report)(void*), void* context);

}  // namespace dibio_tool
