// A TIFF page: header, the directory chain to the page, its directory, the
// picture it makes, and its strips or tiles.
#include "tiff/reader.h"

#include "image/packed_dib.h"
#include "tiff/directory.h"
#include "tiff/strips.h"

namespace dibio {

namespace {

// Pixels per metre from a resolution and its unit (2 inch, 3 centimetre);
// 0 when the file gives none, no absolute unit, or a value no header holds.
int32_t PixelsPerMetre(const uint32_t (&resolution)[2], uint32_t unit) {
    if (resolution[1] == 0 || (unit != 2 && unit != 3)) return 0;
    const double per_unit = static_cast<double>(resolution[0]) / resolution[1];
    const double per_metre = unit == 2 ? per_unit * 10000.0 / 254.0 : per_unit * 100.0;
    if (!(per_metre >= 0) || per_metre > INT32_MAX) return 0;
    return static_cast<int32_t>(per_metre + 0.5);
}

}  // namespace

HGLOBAL ReadTiffPicture(Input& input, uint32_t page, Status& status) {
    TiffContext context{input, status, {}, {}, UINT64_MAX, {}};
    uint64_t position = 0;
    if (!ReadTiffHeader(input, context.header, status)) return nullptr;
    if (!FindTiffPage(input, context.header, page, position, status)) return nullptr;
    if (!ReadTiffDirectoryAt(input, context.header, position, context.directory, status)) return nullptr;
    // An image whose data this reader cannot decode is refused before any
    // picture is made: an empty picture would pass for the file's contents.
    TiffLayout layout;
    if (!ChooseTiffLayout(context, layout, status)) return nullptr;

    const TiffDirectory& d = context.directory;
    const auto width = static_cast<int32_t>(d.width);  // both at most kMaxTiffDimension
    const auto height = static_cast<int32_t>(d.height);
    if (PackedDibBlockSize(width, height, layout.depth) > kMaxPictureBytes) {
        Fail(status, DIBIO_TOO_LARGE, "a %u x %u picture of %d bits is too large for one block", d.width, d.height,
             layout.depth);
        return nullptr;
    }
    const PictureRows rows = TiffRowsLeftToReader(layout) ? PictureRows::kLeftToReader : PictureRows::kZeroed;
    HGLOBAL picture = CreatePackedDib(width, height, layout.depth, rows, static_cast<int64_t>(input.size()));
    if (picture == nullptr) {
        Fail(status, DIBIO_NO_MEMORY, "no memory for a %u x %u picture", d.width, d.height);
        return nullptr;
    }
    if (auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture))) {
        header->biXPelsPerMeter = PixelsPerMetre(d.x_resolution, d.resolution_unit);
        header->biYPelsPerMeter = PixelsPerMetre(d.y_resolution, d.resolution_unit);
        GlobalUnlock(picture);
    }
    if (!DecodeTiffImage(context, layout, picture)) {
        GlobalFree(picture);  // no memory for the work blocks: nothing is handed over
        return nullptr;
    }
    return picture;
}

uint32_t CountTiffFilePages(const Input& input, Status& status) {
    TiffHeader header;
    if (!ReadTiffHeader(input, header, status)) return 0;
    return CountTiffPages(input, header, status);
}

}  // namespace dibio
