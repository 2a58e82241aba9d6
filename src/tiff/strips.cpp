#include "tiff/strips.h"

namespace dibio {

int DecodeTiffStrips(TiffDirectory& /*directory*/, HFILE /*file*/, HGLOBAL /*picture*/) {
    // The image data are not decoded yet: the picture keeps its default colour
    // table and zero rows.
    return 1;
}

}  // namespace dibio
