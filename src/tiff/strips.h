// Assembles the strips of a TIFF image into the picture's colour table and rows.
#pragma once

#include "dibio.h"
#include "tiff/directory.h"

namespace dibio {

// Photometric interpretations the strip assembly looks at.
inline constexpr uint16_t kWhiteIsZero = 0;
inline constexpr uint16_t kYCbCr = 6;

// True when the directory describes image data that DecodeTiffStrips decodes:
// no compression, LZW or PackBits; samples of 1 to 16 bits; Predictor 1, or 2
// on LZW strips of 8- or 16-bit samples; interleaved samples, or separate
// planes of 8- or 16-bit samples, of four 1-bit samples, or of one sample; and
// neither YCbCr nor 12 bits per pixel made of several samples. A file whose
// image this refuses is not read at all.
bool TiffImageDecodable(const TiffDirectory& directory);

// True when DecodeTiffStrips writes or zeroes every row of the picture itself,
// so that the picture may be made with PictureRows::kLeftToReader.
bool TiffRowsLeftToReader(const TiffDirectory& directory);

// Fills the colour table and the rows of a picture just made for the
// directory's image (zeroed, or with its rows left to the reader where
// TiffRowsLeftToReader says so). Returns 1, or 0 when its work blocks cannot
// be had. Rows the file's data do not reach are zero.
int DecodeTiffStrips(TiffDirectory& directory, HFILE file, HGLOBAL picture);

}  // namespace dibio
