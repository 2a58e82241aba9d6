// WriteTIFFile's C entry: the writer's call and its outcome for the calling
// thread's last-error record.
#include "exports/last_error.h"
#include "tiff/writer.h"

extern "C" int WriteTIFFile(int /*ignored*/, HFILE file, HGLOBAL picture, int compression) {
    dibio::Status status;
    const bool written = dibio::WriteTiff(file, picture, compression, status);
    dibio::StoreLastError(status);
    return written ? 1 : 0;
}
