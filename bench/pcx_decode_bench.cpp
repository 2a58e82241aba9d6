// PCX reading: ReadPCXFile beside Pillow's PCX decoder, at 8 bits (one plane
// and the 256-colour trailer) and 24 bits (three planes), on the same files.
//
// dibio's call opens the file, reads it into a packed bitmap (rows bottom
// first, blue-green-red) and closes it; Pillow's C "pcx" decoder, timed in a
// subprocess (pillow_timing.h), reads the file into memory and decodes it into
// a new image of mode P or RGB (Pillow keeps RGB pixels in 4 bytes, one more
// than dibio's 3). The pictures are made by ImageMagick (make_pictures.sh).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_support.h"
#include "dibio.h"
#include "pillow_timing.h"

namespace dibio_bench {

namespace {

int ReadPcx(int fd, HGLOBAL* out) { return ReadPCXFile(nullptr, fd, out); }

}  // namespace

void RegisterPcxDecode() {
    for (const PictureSize& size : Sizes()) {
        for (const char* content : kContents) {
            for (const char* kind : {"pal8", "rgb24"}) {
                const std::string path = PictureFolder(size) + "/" + content + "-" + kind + ".pcx";
                Row row;
                row.work = "PCX decode";
                row.picture = std::string(size.name) + " " + content + " " + kind;
                for (Regime regime : {Regime::kWarm, Regime::kCold}) {
                    row.regime = regime;
                    row.implementation = "dibio";
                    Register(row, [path] { return ReadWithDibio(path, "ReadPCXFile", ReadPcx); });
                    row.implementation = "Pillow";
                    Register(row, [path, regime] { return DecodeWithPillow(path, regime); }, nullptr, true);
                }
            }
        }
    }
}

}  // namespace dibio_bench
