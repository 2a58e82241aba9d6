// Output files that appear whole or not at all: written to a temporary file in
// the target's folder and renamed over the target only once complete.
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

// Flushes, closes and renames into place. On failure the temporary file is
// removed and false returned with errno set.
bool CommitOutput(AtomicOutput& output);

// Closes and removes the temporary file.
void AbandonOutput(AtomicOutput& output);

// Removes any temporary file still open when the process is interrupted.
void InstallInterruptCleanup();

}  // namespace dibio_tool
