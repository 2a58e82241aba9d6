// Assembles the strips of a TIFF image into the picture's colour table and rows.
#pragma once

#include "dibio.h"
#include "tiff/directory.h"

namespace dibio {

// Fills the colour table and the rows of a picture just made for the
// directory's image. Returns 1.
int DecodeTiffStrips(TiffDirectory& directory, HFILE file, HGLOBAL picture);

}  // namespace dibio
