// ReadTIFFile: header, first directory, picture, strips.
#include "image/packed_dib.h"
#include "tiff/directory.h"
#include "tiff/strips.h"

extern "C" int ReadTIFFile(int /*ignored*/, HFILE file, HGLOBAL* out) {
    using namespace dibio;
    if (out == nullptr) return 0;
    TiffDirectory directory;
    if (!ReadTiffDirectory(file, directory)) return 0;
    // An image whose data this reader cannot decode is refused before any
    // picture is made: an empty picture would pass for the file's contents.
    if (!TiffImageDecodable(directory)) return 0;

    int32_t depth = int32_t{directory.samples_per_pixel} * directory.bits_per_sample;
    const PictureRows rows = TiffRowsLeftToReader(directory) ? PictureRows::kLeftToReader : PictureRows::kZeroed;
    HGLOBAL picture =
        CreatePackedDib(static_cast<int32_t>(directory.width), static_cast<int32_t>(directory.height), depth, rows);
    if (picture == nullptr) return 0;  // too large for a picture block, or no memory
    if (!DecodeTiffStrips(directory, file, picture)) {
        GlobalFree(picture);  // no memory for the work blocks: nothing is handed over
        return 0;
    }
    *out = picture;
    return 1;
}
