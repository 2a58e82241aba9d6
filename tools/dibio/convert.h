// `dibio convert`: one file to a named output, or many files at once.
#pragma once

#include <string>
#include <vector>

#include "pictures.h"

namespace dibio_tool {

// dibio convert IN OUT: OUT's extension names the kind; an existing OUT is replaced.
// Returns the exit status (0, 1).
int ConvertOne(const std::string& in, const std::string& out, int compression);

struct BatchOptions {
    OutputKind to = OutputKind::kNone;
    int compression = 5;
    std::string out_dir;  // empty: each output beside its input
    int jobs = 0;         // 0: one per core
    bool force = false;   // replace existing outputs
    bool quiet = false;   // no bar, no notices, no summary
    std::vector<std::string> files;
};

// dibio convert --to KIND FILE...: returns the exit status (0, or 1 if any file failed).
int ConvertMany(const BatchOptions& options);

}  // namespace dibio_tool
