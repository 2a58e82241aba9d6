// Output files that appear whole or not at all: written to a temporary file in
// the target's folder and renamed over the target only once complete. Several
// threads may each have outputs pending at once; an interrupt removes them all.
#pragma once

#include <string>

namespace dibio_tool {

// How many temporary files may be pending at once across all threads.
inline constexpr int kMaxPendingOutputs = 128;

struct AtomicOutput {
    std::string target;
    std::string temporary;
    int fd = -1;
    int slot = -1;  // its place in the table the interrupt handler reads
};

// Creates the temporary file. On failure returns false with errno set (EMFILE
// when kMaxPendingOutputs outputs are already pending).
bool BeginOutput(const std::string& target, AtomicOutput& output);

// Flushes, closes and renames into place. With replace false an existing target
// is kept and the commit fails with EEXIST, even when the target appeared only
// while the output was written. On failure the temporary file is removed and
// false returned with errno set.
bool CommitOutput(AtomicOutput& output, bool replace = true);

// Closes and removes the temporary file.
void AbandonOutput(AtomicOutput& output);

// Removes every temporary file still pending when the process is interrupted.
void InstallInterruptCleanup();

}  // namespace dibio_tool
