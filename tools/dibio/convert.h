// `dibio convert`: one file to a named output (or standard output), or many
// files at once.
#pragma once

#include <string>
#include <vector>

#include "pictures.h"

namespace dibio_tool {

struct ConvertOptions {
    OutputKind to = OutputKind::kNone;  // --to; for IN OUT the kind comes from OUT's name
    int compression = 5;
    int page = kFirstPicture;    // --page or --frame
    bool all_pages = false;      // --all: one output per page or frame, NAME-0.EXT, NAME-1.EXT, ...
    bool partial = false;        // keep a picture whose file ends early
    std::string out_dir;         // empty: each output beside its input
    int jobs = 0;                // 0: one per core
    bool force = false;          // replace existing outputs
    bool quiet = false;          // no bar, no notices, no summary
    bool keep_extension = false; // a.tif -> a.tif.png
    bool recursive = false;      // -r: folders among the files are walked
    std::vector<std::string> files;
};

// dibio convert IN OUT: OUT ("-": standard output) gets the kind its extension
// or --to names; an existing OUT is replaced. Returns the exit status (0, 1).
int ConvertOne(const std::string& in, const std::string& out, const ConvertOptions& options);

// dibio convert --to KIND FILE...: returns the exit status (0, or 1 if any file failed).
int ConvertMany(const ConvertOptions& options);

// The name of page `page`'s output when every page is written: NAME-PAGE.EXT.
std::string PageOutputPath(const std::string& out, int page);

}  // namespace dibio_tool
