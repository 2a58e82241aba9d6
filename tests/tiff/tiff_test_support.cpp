/*
 * Builds TIFF data for the tests, runs it through the reader and sets the result against what
 * libtiff decodes. BuildTiff turns a plan into file bytes, whose strips may come from
 * PackLzwCodes; ReadTiffBytes hands bytes to ReadTIFFile and keeps the picture together with the
 * error record. LibtiffRows works from a path instead, which TempFile supplies for bytes held in
 * memory. It gets its rows from PlaneRows, rearranges them into the picture's layout and reports
 * failure as text in the result. CompareRows looks at that text first, then at the sizes, and only
 * then at the pixels.
 */
#include "tiff/tiff_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include <tiffio.h>

namespace tiff_test {

namespace {

// Appends numbers to a growing byte vector in the byte order chosen by big. The size of bytes
// doubles as the current file offset, which BuildTiff relies on whenever it records where
// something starts.
struct Writer {
    bool big = false;
    Bytes bytes;
    void Put16(uint32_t v) {
        uint8_t a = uint8_t(v), b = uint8_t(v >> 8);
        if (big) std::swap(a, b);
        bytes.push_back(a);
        bytes.push_back(b);
    }
    void Put32(uint32_t v) {
        if (big) {
            Put16(v >> 16);
            Put16(v & 0xFFFF);
        } else {
            Put16(v & 0xFFFF);
            Put16(v >> 16);
        }
    }
    // Overwrites four bytes that must already exist, at + 4 being within the vector. A second
    // Writer encodes the value so that the byte order matches the rest.
    void Set32(size_t at, uint32_t v) {
        Writer w{big, {}};
        w.Put32(v);
        std::memcpy(bytes.data() + at, w.bytes.data(), 4);
    }
};

// One directory entry before it is written; type 3 is SHORT and type 4 is LONG.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t value;  // a single SHORT or LONG, or the offset of the values
};

}  // namespace

// Follows the decoder's table growth only by counting: next_free and width change as they would
// while decoding, but no strings are kept. The codes themselves are not checked, so a test can
// pack invalid sequences too.
Bytes PackLzwCodes(const std::vector<uint32_t>& codes, bool old_style) {
    Bytes out;
    uint64_t acc = 0;
    unsigned bits = 0, width = 9;
    uint32_t next_free = 258;
    bool after_clear = true;
    const uint32_t early = old_style ? 0 : 1;
    for (uint32_t code : codes) {
        // The loop variable is a copy, so the caller's list stays as it was. Right after a clear
        // the width is 9 and the code becomes 511.
        if (code == kHighest) code = (1u << width) - 1;
        if (old_style) {
            acc |= uint64_t{code} << bits;
        } else {
            // Bits already written out stay above the low ones and are cut off by the cast to a
            // byte. At most 7 bits wait from before, so no more than 19 are in use.
            acc = acc << width | code;
        }
        bits += width;
        for (; bits >= 8; bits -= 8) {
            out.push_back(old_style ? uint8_t(acc) : uint8_t(acc >> (bits - 8)));
            if (old_style) acc >>= 8;
        }
        // The clear code itself is still packed at the old width; the reset to 9 bits holds from
        // the next code on.
        if (code == 256) {
            width = 9, next_free = 258, after_clear = true;
        } else if (code != 257) {
            // The first code after a clear adds no string, so it is not counted. With early at 1,
            // the 254th code after a clear brings next_free from 258 to 511, and the 255th is the
            // first with 10 bits; old style changes one code later. Counting ends at 4096 and the
            // width stays at 12.
            if (!after_clear && next_free < 4096 && ++next_free == (1u << width) - early && width < 12) ++width;
            after_clear = false;
        }
    }
    // Fills the last byte up with zero bits: below the remaining bits when the most significant
    // comes first, above them in old style.
    if (bits) out.push_back(old_style ? uint8_t(acc) : uint8_t(acc << (8 - bits)));
    return out;
}

std::vector<std::string> ReadableFixtures() {
    std::vector<std::string> files = dibio_test::FixtureFiles("tiff", ".tif");
    for (const char* folder : {"tiff/bigtiff", "tiff/converted", "tiff/tiles"}) {
        for (const std::string& path : dibio_test::FixtureFiles(folder, ".tif")) files.push_back(path);
    }
    return files;
}

// Writes header, strips, value arrays, colour map and directory in that order. Offsets are
// therefore known when the entries are made, and only the directory's own offset has to be set
// afterwards.
Bytes BuildTiff(const TiffPlan& plan) {
    Writer w{plan.big_endian, {}};
    w.bytes = plan.big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    w.Put16(42);
    w.Put32(0);  // directory offset, set below
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& strip : plan.strips) {
        offsets.push_back(static_cast<uint32_t>(w.bytes.size()));
        // The count is taken before the padding byte below, so an odd strip keeps its true length
        // while the next one starts at an even offset.
        counts.push_back(static_cast<uint32_t>(strip.size()));
        w.bytes.insert(w.bytes.end(), strip.begin(), strip.end());
        if (w.bytes.size() % 2) w.bytes.push_back(0);
    }
    // Gives the number to store in an entry's value field. A single value is returned as it is,
    // since it fits the field; several are appended to the file and their offset is returned. It
    // must run before the directory is begun, or the arrays would land inside it.
    auto array = [&](const std::vector<uint32_t>& values) -> uint32_t {
        if (values.size() == 1) return values[0];
        uint32_t at = static_cast<uint32_t>(w.bytes.size());
        for (uint32_t v : values) w.Put32(v);
        return at;
    };
    std::vector<Entry> entries;
    entries.push_back({256, 4, 1, plan.width});
    entries.push_back({257, 4, 1, plan.height});
    entries.push_back({258, 3, 1, plan.bits});
    entries.push_back({259, 3, 1, plan.compression});
    entries.push_back({262, 3, 1, plan.photometric});
    if (!plan.strips.empty()) entries.push_back({273, 4, uint32_t(offsets.size()), array(offsets)});
    entries.push_back({277, 3, 1, plan.samples});
    if (plan.rows_per_strip) entries.push_back({278, 4, 1, plan.rows_per_strip});
    if (!plan.strips.empty() && plan.byte_counts) entries.push_back({279, 4, uint32_t(counts.size()), array(counts)});
    entries.push_back({284, 3, 1, plan.planar});
    if (plan.predictor != 1) entries.push_back({317, 3, 1, plan.predictor});
    if (!plan.colour_map.empty()) {
        uint32_t at = static_cast<uint32_t>(w.bytes.size());
        for (uint16_t v : plan.colour_map) w.Put16(v);
        // A count given in the plan replaces the true one without changing the values written, so
        // the entry can disagree with its data.
        uint32_t count = plan.colour_map_count ? plan.colour_map_count : uint32_t(plan.colour_map.size());
        entries.push_back({320, 3, count, at});
    }
    for (const auto& [tag, value] : plan.more) entries.push_back({tag, 3, 1, value});
    // TIFF wants entries in ascending tag order, and those from plan.more can have any tag. Being
    // stable, the sort keeps an extra entry behind a built-in one of the same tag.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (w.bytes.size() % 2) w.bytes.push_back(0);
    w.Set32(4, static_cast<uint32_t>(w.bytes.size()));
    w.Put16(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        w.Put16(e.tag);
        w.Put16(e.type);
        w.Put32(e.count);
        // A single SHORT fills the first two bytes of the four-byte field in either byte order.
        // Writing 8 with Put32 in a big-endian file would give 00 00 00 08, which reads as 0; this
        // gives 00 08 00 00.
        if (e.type == 3 && e.count == 1) {
            w.Put16(e.value);
            w.Put16(0);
        } else {
            w.Put32(e.value);
        }
    }
    // A next-directory offset of zero ends the chain after one image.
    w.Put32(0);
    return w.bytes;
}

ReadResult ReadTiffBytes(const Bytes& bytes) {
    ReadResult r;
    dibio_test::MemFile file(bytes);
    // A handle value the reader is not expected to produce. Comparing with it afterwards tells an
    // untouched out from one set to null, so stored can be true while picture stays empty.
    HGLOBAL sentinel = reinterpret_cast<HGLOBAL>(uintptr_t{0x5678});
    HGLOBAL out = sentinel;
    r.result = ReadTIFFile(0, file.fd(), &out);
    r.reason = DibioLastError();
    r.text = DibioLastErrorText();
    r.stored = out != sentinel;
    if (r.stored && out) {
        r.picture = dibio_test::TakePicture(out);
        GlobalFree(out);
    }
    return r;
}

// Needs a file that is not empty, because positions are taken modulo its size. The generator
// starts from a fixed seed, so every run gives the same copies and a failure can be repeated.
std::vector<Bytes> DamagedCopies(const Bytes& whole) {
    std::vector<Bytes> copies;
    for (size_t cut : {size_t{8}, size_t{30}, whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
        // Cuts beyond the end are clamped, so a file shorter than 30 bytes gives a whole copy
        // here.
        copies.emplace_back(whole.begin(), whole.begin() + long(std::min(cut, whole.size())));
    }
    uint32_t seed = 12345;
    for (int k = 0; k < 6; ++k) {
        Bytes copy = whole;
        for (int n = 0; n < 12; ++n) {
            seed = seed * 1103515245 + 12345;
            // The value mixed in lies between 1 and 255, never 0, so each step really changes its
            // byte.
            copy[(seed >> 8) % copy.size()] ^= uint8_t(1 + (seed >> 24) % 255);
        }
        copies.push_back(copy);
    }
    // The directory's own numbers made hostile: every 4-byte value field
    // of the first directory set to large values in turn.
    for (size_t at = 8; at + 4 <= whole.size() && copies.size() < 40; at += 37) {
        // The overwritten places are 37 bytes apart, at 8, 45, 82 and so on. The 11 copies made
        // above leave room for at most 29 of these.
        Bytes copy = whole;
        copy[at] = copy[at + 1] = copy[at + 2] = copy[at + 3] = 0xFF;
        copies.push_back(copy);
    }
    return copies;
}

TempFile::TempFile(const Bytes& bytes) {
    // mkstemp replaces the X characters in place, so this must be a writable array, and path_ is
    // set only after the call.
    char name[] = "/tmp/dibio-tiff-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            // write may take fewer bytes than asked for, so the loop goes on from where it
            // stopped.
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    }
}

TempFile::~TempFile() { unlink(path_.c_str()); }

namespace {

// Bits [bit, bit + count) of `from` into `to` at bit `at`, most significant first.
void CopyBits(const uint8_t* from, uint64_t bit, uint8_t* to, uint64_t at, uint64_t count) {
    // Sets and clears single bits, leaving the others in a shared byte alone. Bit 10, for
    // instance, is in byte 1 under mask 0x20.
    for (uint64_t i = 0; i < count; ++i) {
        const int v = (from[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1;
        uint8_t& b = to[(at + i) / 8];
        const uint8_t mask = uint8_t(0x80 >> ((at + i) % 8));
        b = v ? uint8_t(b | mask) : uint8_t(b & ~mask);
    }
}

// libtiff's rows of one plane (or of all samples, interleaved), as stored:
// from scanlines, or from tiles put side by side.
bool PlaneRows(TIFF* tif, const PeerRows& peer, uint16_t plane, uint32_t samples_in_row, std::vector<Bytes>& rows) {
    const uint64_t pixel_bits = uint64_t{peer.bits} * samples_in_row;
    const size_t row_bytes = size_t((peer.width * pixel_bits + 7) / 8);
    // Rows start as zeros, so the unused bits behind the last pixel of a tiled row stay 0.
    rows.assign(peer.height, Bytes(row_bytes + 8, 0));
    if (!TIFFIsTiled(tif)) {
        Bytes line(size_t(TIFFScanlineSize(tif)) + 8);
        if (row_bytes > size_t(TIFFScanlineSize(tif))) return false;  // subsampled YCbCr data units
        for (uint32_t y = 0; y < peer.height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, plane) != 1) return false;
            std::memcpy(rows[y].data(), line.data(), row_bytes);
        }
        return true;
    }
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    Bytes tile(size_t(TIFFTileSize(tif)) + 8);
    const uint64_t tile_row_bytes = (uint64_t{tw} * pixel_bits + 7) / 8;
    // Subsampled YCbCr tiles hold data units, not rows of pixels.
    if (tile_row_bytes * tl > uint64_t(TIFFTileSize(tif))) return false;
    for (uint32_t ty = 0; ty < peer.height; ty += tl) {
        for (uint32_t tx = 0; tx < peer.width; tx += tw) {
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, plane) < 0) return false;
            // Tiles at the bottom and right edges reach past the image, and only the part inside
            // is copied. With width 100 and tiles of 64, the second tile gives 36 columns.
            for (uint32_t r = 0; r < tl && ty + r < peer.height; ++r) {
                const uint32_t count = std::min(tw, peer.width - tx);
                CopyBits(tile.data() + r * tile_row_bytes, 0, rows[ty + r].data(), tx * pixel_bits, count * pixel_bits);
            }
        }
    }
    return true;
}

}  // namespace

PeerRows LibtiffRows(const std::string& path, int page) {
    PeerRows peer;
    // These handlers apply to the whole process, so libtiff stays silent for later calls as well.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        peer.error = "libtiff cannot open it";
        return peer;
    }
    if (page != 0 && TIFFSetDirectory(tif, tdir_t(page)) != 1) {
        TIFFClose(tif);
        peer.error = "libtiff has no such page";
        return peer;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &peer.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &peer.height);
    // The defaulted form supplies the TIFF default when a tag is absent, such as 1 bit per sample,
    // where the plain form would leave the field at 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &peer.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &peer.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &peer.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &peer.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &peer.photometric);
    // With one sample both planar layouts are the same, so such files take the simpler path.
    const bool separate = peer.planar == PLANARCONFIG_SEPARATE && peer.samples > 1;
    // The samples of each row interleaved as stored.
    std::vector<Bytes> stored(peer.height);
    if (!separate) {
        if (!PlaneRows(tif, peer, 0, peer.samples, stored)) peer.error = "libtiff could not read the rows";
    } else {
        const size_t bytes_per_sample = peer.bits / 8;
        // For 1-bit samples bytes_per_sample is 0, and the maximum keeps the row from shrinking to
        // its spare bytes. The zero fill matters too, since bits are only ever set below.
        for (Bytes& row : stored) row.assign(size_t{peer.width} * peer.samples * std::max<size_t>(bytes_per_sample, 1) + 8, 0);
        for (uint16_t s = 0; s < peer.samples && peer.error.empty(); ++s) {
            std::vector<Bytes> plane;
            if (!PlaneRows(tif, peer, s, 1, plane)) {
                peer.error = "libtiff could not read the planes";
                break;
            }
            for (uint32_t y = 0; y < peer.height; ++y) {
                for (uint32_t x = 0; x < peer.width; ++x) {
                    // Even pixels take the high half of a byte, odd ones the low half. Pixel 3 of
                    // plane 2 sets 0x01 << 2, or 0x04, in byte 1.
                    if (peer.bits == 1) {
                        // Four 1-bit planes: plane p gives bit p of a 4-bit pixel.
                        if ((plane[y][x / 8] >> (7 - x % 8)) & 1) stored[y][x / 2] |= uint8_t((x % 2 ? 0x01 : 0x10) << s);
                    } else {
                        std::memcpy(&stored[y][(size_t{x} * peer.samples + s) * bytes_per_sample],
                                    &plane[y][size_t{x} * bytes_per_sample], bytes_per_sample);
                    }
                }
            }
        }
    }
    // The colour map arrays belong to libtiff, so the file must stay open until the rows below are
    // converted.
    uint16_t* map[3] = {nullptr, nullptr, nullptr};
    if (peer.photometric == PHOTOMETRIC_PALETTE) TIFFGetField(tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]);
    // The picture's form of each row.
    const uint32_t depth = uint32_t{peer.bits} * peer.samples;
    const bool two_samples = peer.samples == 2 && peer.bits == 8;
    const size_t row_bytes = depth == 12 ? size_t{peer.width} * 2
                             : two_samples ? size_t{peer.width} * 4
                                           : (size_t{peer.width} * depth + 7) / 8;
    peer.rows.assign(peer.height, Bytes(row_bytes, 0));
    for (uint32_t y = 0; y < peer.height && peer.error.empty(); ++y) {
        const Bytes& line = stored[y];
        Bytes& row = peer.rows[y];
        if (depth == 12) {
            for (uint32_t k = 0; k < peer.width; ++k) {
                // Two 12-bit pixels share three bytes. AB CD EF gives 0xABC and 0xDEF, and the
                // first is stored low byte first as BC 0A.
                const uint8_t* p = &line[3 * (k / 2)];
                uint32_t v = k % 2 == 0 ? uint32_t{p[0]} << 4 | p[1] >> 4 : uint32_t(p[1] & 15) << 8 | p[2];
                row[2 * k] = uint8_t(v);
                row[2 * k + 1] = uint8_t(v >> 8);
            }
        } else if (two_samples) {
            // Grey or palette and an extra sample: blue, green, red, extra.
            for (uint32_t x = 0; x < peer.width; ++x) {
                const uint8_t v = line[2 * x], a = line[2 * x + 1];
                uint8_t* q = &row[4 * x];
                if (peer.photometric == PHOTOMETRIC_PALETTE) {
                    // Map entries have 16 bits, of which the high byte is kept. Index 2 - c puts
                    // red, the first map, behind green and blue.
                    for (int c = 0; c < 3; ++c) q[2 - c] = map[c] ? uint8_t(map[c][v] >> 8) : 0;
                } else {
                    q[0] = q[1] = q[2] = peer.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - v) : v;
                }
                q[3] = a;
            }
        } else {
            // libtiff has already put 16-bit samples into the host's byte order, so they are
            // copied unchanged.
            std::memcpy(row.data(), line.data(), row_bytes);
            // 24 and 32 bits: red and blue exchanged (blue, green, red, extra).
            if ((peer.samples == 3 || peer.samples == 4) && peer.bits == 8) {
                const size_t step = peer.samples;
                for (size_t j = 0; j + 2 < row_bytes; j += step) std::swap(row[j], row[j + 2]);
            }
        }
    }
    TIFFClose(tif);
    return peer;
}

size_t PixelBytesPerRow(const Picture& picture) {
    // 12-bit pixels take a 16-bit word each, as in LibtiffRows. Other depths are packed and
    // rounded up: 37 pixels of 1 bit need 5 bytes.
    if (picture.bits() == 12) return size_t(picture.width()) * 2;
    return (size_t(picture.width()) * size_t(picture.bits()) + 7) / 8;
}

std::string CompareRows(const Picture& picture, const PeerRows& peer) {
    std::ostringstream out;
    if (!peer.error.empty()) return "peer: " + peer.error;
    // Equal sizes are needed before the loops, which use the peer's height to index the rows of
    // both sides.
    if (uint32_t(picture.width()) != peer.width || uint32_t(picture.height()) != peer.height) {
        out << "size " << picture.width() << "x" << picture.height() << " against " << peer.width << "x" << peer.height;
        return out.str();
    }
    const size_t bytes = PixelBytesPerRow(picture);
    if (picture.pixels.size() < picture.stride() * size_t(picture.height())) return "picture too small";
    for (uint32_t y = 0; y < peer.height; ++y) {
        const uint8_t* ours = picture.Row(int(y));
        const Bytes& theirs = peer.rows[y];
        for (size_t i = 0; i < bytes; ++i) {
            if (ours[i] != theirs[i]) {
                out << "row " << y << " byte " << i << ": ours " << int(ours[i]) << ", libtiff's " << int(theirs[i]);
                return out.str();
            }
        }
    }
    return "";
}

}  // namespace tiff_test
