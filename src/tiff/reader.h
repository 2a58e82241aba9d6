// Reading one page of a TIFF file from the call's input.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/input.h"
#include "image/status.h"

namespace dibio {

// Reads page `page` (0-based) of the TIFF file in the input. Returns the
// picture, or NULL with the reason in status. A picture whose data the
// input's end cut is returned with DIBIO_ENDS_EARLY noted.
HGLOBAL ReadTiffPicture(Input& input, uint32_t page, Status& status);

// The number of pages (directories in the chain), or 0 with the reason.
uint32_t CountTiffFilePages(const Input& input, Status& status);

}  // namespace dibio
