// The PCX reader on one call's bytes, and what the tool's `info` reports.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/status.h"

namespace dibio {

// The whole file's bytes and where its header stands: the image data are
// taken from offset 128 and the 256-colour trailer from the end, wherever the
// header was read.
struct PcxBytes {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t header = 0;
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
};

// ReadPCXFile's work, with its results (1, 0, -1, -3; see dibio.h) and the
// reason in status for all but a full 1.
int ReadPcx(const PcxBytes& file, HWND window, HGLOBAL* out, Status& status);

// What `info` shows of a PCX file.
struct PcxSummary {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t version = 0;
    uint32_t planes = 0;
    uint32_t bits_per_plane = 0;
    uint32_t depth = 0;    // of the picture ReadPCXFile makes; 0 when refused
    uint32_t colours = 0;
};

// False, with the reason, when the bytes are not PCX; otherwise the summary,
// with `readable` false and ReadPCXFile's reason in `refusal` when it would
// not give a whole picture.
bool SummarisePcx(const PcxBytes& file, PcxSummary& summary, bool& readable, Status& refusal, Status& status);

}  // namespace dibio
