/*
 * dibio: read GIF, PCX and TIFF files into packed device-independent bitmaps,
 * and write TIFF files.
 *
 * A picture is one movable memory block (HGLOBAL) holding, with no gap:
 *   - a BITMAPINFOHEADER (40 bytes),
 *   - biClrUsed RGBQUAD colour-table entries,
 *   - biHeight rows, bottom row first, each ((biBitCount * biWidth + 31) / 32) * 4
 *     bytes long.
 * Pixels are packed most significant bits first at depths 1 and 4, one byte per
 * pixel at depth 8 and blue, green, red at depth 24. A 12-bit picture holds one
 * little-endian 16-bit word per pixel (value in the low 12 bits) in rows of
 * ((16 * biWidth + 31) / 32) * 4 bytes, while its header keeps biBitCount 12 and
 * the biSizeImage of packed 12-bit rows.
 *
 * Every reader that returns a picture hands over ownership: lock it with
 * GlobalLock to use it, GlobalUnlock when done, and free it with GlobalFree.
 *
 * Files are POSIX descriptors, opened, positioned and closed by the host; the
 * library reads, seeks and writes through them and never closes them.
 *
 * The calls may run on several threads at once, on different files.
 *
 * Bad arguments give a clean refusal, never a crash: a reader given a NULL out,
 * or a descriptor it cannot read (closed, write-only, not a descriptor),
 * returns 0, stores nothing and leaves nothing allocated. What each reader
 * needs of the descriptor's position is said below. The writer refuses a NULL,
 * freed or foreign handle and a block smaller than the picture it claims, and
 * a descriptor it cannot write and seek (closed, read-only, a pipe, a full
 * disk): see WriteTIFFile.
 */
#ifndef DIBIO_H
#define DIBIO_H

#include <stddef.h>
#include <stdint.h>

#if defined(DIBIO_BUILDING_LIBRARY) && defined(__GNUC__)
#define DIBIO_API __attribute__((visibility("default")))
#else
#define DIBIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DIBIO_VERSION_MAJOR 1
#define DIBIO_VERSION_MINOR 0
#define DIBIO_VERSION_PATCH 0
#define DIBIO_VERSION_STRING "1.0.0"

/* An open POSIX file descriptor. */
typedef int HFILE;
#define HFILE_ERROR (-1)

/* A movable memory block, made by GlobalAlloc or by a reader. */
typedef void *HGLOBAL;

/* The PCX reader's window: a pointer to a DIBIO_DISPLAY record, or NULL. */
typedef void *HWND;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define BI_RGB 0

typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

typedef struct tagPALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
} PALETTEENTRY;

/*
 * The display whose palette a version-3, 256-colour PCX file without a palette
 * of its own (and not marked grey) is shown with: the 256 entries of its system
 * palette, peRed, peGreen, peBlue (peFlags is not read). Pass its address as
 * the HWND of ReadPCXFile; the record is only read, and only during the call.
 * NULL stands for a display without a palette of its own; the library then
 * uses its default table of 256 entries:
 *   0-9      the reserved system colours (0,0,0) (128,0,0) (0,128,0)
 *            (128,128,0) (0,0,128) (128,0,128) (0,128,128) (192,192,192)
 *            (192,220,192) (166,202,240);
 *   10-225   a 6x6x6 colour cube, levels 0, 51, 102, 153, 204, 255: entry
 *            10 + 36r + 6g + b is (51r, 51g, 51b);
 *   226-245  20 greys the cube lacks, level 255k/21 (rounded down) for k = 1-20;
 *   246-255  the reserved system colours (255,251,240) (160,160,164)
 *            (128,128,128) (255,0,0) (0,255,0) (255,255,0) (0,0,255)
 *            (255,0,255) (0,255,255) (255,255,255).
 */
typedef struct DIBIO_DISPLAY {
    PALETTEENTRY palette[256];
} DIBIO_DISPLAY;

#ifdef __cplusplus
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY is 4 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
_Static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
_Static_assert(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY is 4 bytes");
#endif

/*
 * ReadTIFFile reads the first image (page 0) of a TIFF file: TIFF 6.0 (version
 * 42) or BigTIFF (version 43, 8-byte offsets and counts), either byte order.
 * The header is read at the descriptor's current position, which must be the
 * file's first byte: TIFF offsets count from there. A regular file is mapped
 * read-only for the length of the call, and its strips may also be read from
 * it with positioned reads (the position is not moved; the file must not be
 * shortened by another process meanwhile: a read of the lost pages then
 * faults, as with any mapped reader); any other descriptor (a pipe) is read to
 * its end.
 *
 * Read: classic TIFF (version 42) and BigTIFF (version 43, 8-byte offsets);
 * strips or tiles, uncompressed, LZW (TIFF 6.0 codes, with or without the
 * horizontal predictor at 8 and 16 bits, and the old-style codes very old
 * writers packed least significant bit first), PackBits, Deflate (8 and
 * 32946, with the predictor at 8 and 16 bits), JPEG (7, TIFF Technical Note
 * 2, with JPEGTables: grey, YCbCr and RGB of 8 bits) and CCITT RLE, Group 3
 * (1-D and 2-D) and Group 4 (2, 3, 4: bilevel pictures); interleaved samples
 * or separate planes; FillOrder 1 or 2; an absent BitsPerSample as 1.
 * Old-style JPEG (6) is refused.
 * The picture, by what the file holds:
 *   grey (WhiteIsZero, BlackIsZero) of 1, 2, 4, 8 bits: that depth, with a
 *     grey ramp (descending for WhiteIsZero);
 *   grey of 9 to 16 bits: that depth, the samples as stored (16 bits: one
 *     little-endian word; 12 bits: one word per pixel, see above);
 *   palette of 1, 2, 4, 8 bits: that depth, with the file's ColorMap (its
 *     high bytes), or the grey ramp without a whole one;
 *   RGB of 8 bits: 24 bits, blue, green, red; of 16 bits: 48 bits, red,
 *     green, blue little-endian words;
 *   four 1-bit samples: a 4-bit picture, sample p giving bit p of a pixel;
 *   RGB and one extra sample of 8 bits (alpha or unspecified): 32 bits,
 *     blue, green, red, extra, the samples as stored (associated alpha stays
 *     premultiplied, unassociated stays as it is);
 *   grey and an extra 8-bit sample: 32 bits, the grey in blue, green and red
 *     (inverted for WhiteIsZero), the extra sample last;
 *   palette and an extra 8-bit sample: 32 bits, the index's colour, the extra
 *     sample last;
 *   CMYK of 8 bits (InkSet 1, Photometric 5): 24 bits, each of red, green,
 *     blue (255 - K) x (255 - ink) / 255, rounded down (the conversion of
 *     libtiff's RGBA interface);
 *   YCbCr of 8 bits (Photometric 6): without JPEG, YCbCrSubSampling 1, 2 or 4
 *     each way, with YCbCrCoefficients and ReferenceBlackWhite, and with
 *     JPEG as the JPEG library converts it: 24 bits, blue, green, red.
 * Rows are given in the order they are stored: Orientation is not applied (a
 * file whose rows run bottom-up reads upside down, as its samples lie).
 * 24-bit PackBits strips hold red, green, blue like every other compression,
 * except in the files this library wrote until now, which are recognised by
 * their layout (directory at offset 8, exactly the 12 entries that writer
 * wrote, in its order and types, resolution 96/1 per inch, no
 * PlanarConfiguration entry) and keep reading as blue, green, red.
 * XResolution and YResolution in inches or centimetres become
 * biXPelsPerMeter and biYPelsPerMeter (0 when the file gives none).
 *
 * Returns 1 and stores a new picture through out. Data that end early or are
 * damaged still give 1, with the rows the data reached and the rest 0; when
 * the file's end cut them, the last-error record says DIBIO_ENDS_EARLY with
 * the row ("ends early at row 412 of 600"), or "ends before its colour map"
 * for a palette file cut inside its ColorMap (the picture then grey); a
 * Deflate, JPEG or fax stream that its codec finds damaged gives
 * DIBIO_DAMAGED. Damaged LZW and PackBits data are not told apart from
 * their pictures. Returns 0, with nothing stored
 * through out, nothing left allocated and the reason in the last-error
 * record, for: not a TIFF file (DIBIO_NOT_THIS_FORMAT); a file that ends
 * inside its header or first directory (DIBIO_TRUNCATED); a directory with no
 * entries, or a width or height of 0 (DIBIO_NO_PICTURE); a value outside its
 * field's range, such as a LONG Compression of 65541 (DIBIO_BAD_VALUE); a
 * compression this library does not read, such as old-style JPEG, Zstandard or
 * LZMA (DIBIO_COMPRESSION_NOT_READ); a photometric (CIE L*a*b*, ...),
 * sample format (signed, floating point), sample layout (samples of unequal
 * bits, above 16 bits, a depth no picture has, other CMYK, 16-bit palette)
 * not read (DIBIO_LAYOUT_NOT_READ); a width or height above 65535 or a
 * picture too large for one block (DIBIO_TOO_LARGE); no memory; a descriptor
 * that cannot be read; out NULL. `ignored` is not read.
 */
DIBIO_API int ReadTIFFile(int ignored, HFILE file, HGLOBAL *out);

/*
 * ReadTIFFPage reads page `page` (0-based) of a TIFF file, following the
 * chain of image file directories from the first (SubIFDs are not followed);
 * everything else as ReadTIFFile, which is ReadTIFFPage with page 0. A page
 * beyond the last gives 0 with DIBIO_NO_SUCH_PAGE; a chain that loops back on
 * itself, a directory that lies beyond the file's end, or a chain of more than
 * 65536 directories gives 0 with DIBIO_DAMAGED. A negative page gives 0 with
 * DIBIO_BAD_ARGUMENT.
 */
DIBIO_API int ReadTIFFPage(int ignored, HFILE file, int page, HGLOBAL *out);

/*
 * CountTIFFPages returns the number of pages (image file directories in the
 * chain) of the TIFF file whose first byte the descriptor stands at, at least
 * 1; or -1 with the reason in the last-error record (not TIFF, a first
 * directory that does not lie whole in the file, a loop or a directory beyond
 * the end: DIBIO_DAMAGED). Only the directories' entry counts and links are
 * read.
 */
DIBIO_API int CountTIFFPages(HFILE file);

/*
 * ReadGIFFile reads the first image of a GIF87a or GIF89a file (the signature
 * and version in any letter case), starting at the descriptor's current
 * position, plain or interlaced. The picture's depth is the colour table's
 * size rounded up to 1, 4 or 8 bits; its table is the image's local table, or
 * else the global one, with entries beyond the file's table black, or the
 * default table of its depth when the file has neither. Extensions are read
 * past (transparency has no effect). Damaged or short image data still give 1,
 * with the rows the data reached and the rest 0; the last error is then
 * DIBIO_ENDS_EARLY, its text saying how many rows were set ("GIF image ends
 * early at row 412 of 600"; for an interlaced image the rows set are spread
 * over the picture).
 * Returns 1 with a new picture stored through out, or 0 with nothing stored
 * and nothing left allocated, the reason in the last error: not a GIF file
 * (DIBIO_NOT_THIS_FORMAT), a file that ends before its first image descriptor
 * or inside a block before it (DIBIO_TRUNCATED), a first image 0 pixels wide
 * or high (DIBIO_NO_PICTURE), a picture too large for one block
 * (DIBIO_TOO_LARGE), no memory, a descriptor that cannot be read, or out NULL.
 * `ignored` is not read. A regular file is mapped read-only for the length of
 * the call (the position is not moved; the file must not be shortened
 * meanwhile); any other descriptor, a pipe, is read to its end.
 */
DIBIO_API int ReadGIFFile(int ignored, HFILE file, HGLOBAL *out);

/*
 * ReadGIFFrame reads frame `frame` (0 for the first) of a GIF file, starting
 * at the descriptor's current position, as a viewer shows it: the frames up
 * to it drawn in turn on the logical screen, each after the disposal of the
 * one before. The picture is the logical screen (widened to hold the first
 * image where that is larger) at 32 bits, each pixel blue, green, red, alpha,
 * with an empty colour table. Pixels are composed as the common viewers
 * compose them, so that a frame equals their view of it:
 *   - before the first frame the screen holds the first frame's transparent
 *     colour with alpha 0, or, when it has no transparency, its colour 0
 *     (opaque); the first frame sets all its pixels, transparent ones alpha 0;
 *     a later frame sets only its pixels that are not transparent;
 *   - when the first frame has no transparency, every pixel of every frame is
 *     opaque (alpha 255);
 *   - disposal method 2 fills the frame's rectangle with its transparent
 *     colour at alpha 0, or, without transparency, the screen's background
 *     colour; 3 (and the undefined 4-7) puts back what the rectangle held
 *     before (for the first frame: its transparent colour, or nothing without
 *     transparency); a frame whose disposal method is 0 keeps the last
 *     nonzero one of an earlier frame; 1 leaves the frame;
 *   - colours come from the frame's local table, else the global one (or the
 *     default table of its depth); pixels the data do not reach take the
 *     transparent index, or index 0.
 * Parts of a frame beyond the screen are cut off. The trailer (0x3B) ends the
 * frames. Returns 1 with a new picture stored through out; damaged or short
 * image data of any frame up to it give 1 with DIBIO_ENDS_EARLY, as for
 * ReadGIFFile. Returns 0 with nothing stored: a frame beyond the last
 * (DIBIO_NO_SUCH_PAGE), a file that ends before it (DIBIO_TRUNCATED), a
 * negative frame or out NULL (DIBIO_BAD_ARGUMENT), and the refusals of
 * ReadGIFFile except that the first image may be 0 pixels wide or high.
 * Every frame before the one asked for is decoded. `ignored` is not read.
 */
DIBIO_API int ReadGIFFrame(int ignored, HFILE file, int frame, HGLOBAL *out);

/*
 * CountGIFFrames returns the number of frames (images) of a GIF file starting
 * at the descriptor's current position (>= 1), counted by the lengths of
 * their data blocks without decoding any; a frame whose data the file cuts
 * short counts, nothing after it. Returns -1 with the reason in the last
 * error when ReadGIFFile would find no first image.
 */
DIBIO_API int CountGIFFrames(HFILE file);

/*
 * ReadPCXFile reads a run-length-coded PCX file whose header stands at the
 * descriptor's current position; the image data are read from offset 128 and
 * the 256-colour trailer from the end of the file, wherever the header stood.
 * A descriptor that cannot seek (a pipe) is read to its end, and its first
 * byte is taken as the file's.
 * Layouts: 1 plane of 1, 4 or 8 bits (4 bits as packed pixels); 1 plane of 2
 * bits, and 2, 3 or 4 planes of 1 bit (a 4-bit picture); 3 planes of 8 bits
 * (a 24-bit picture).
 * Colour table: from the header palette (1 bit: its first two entries, or
 * black and white when they are the same colour; 4-bit pictures: its 16
 * entries), from the 256-colour trailer at the end of 8-bit files, and for
 * version-3 files, which carry no palette: black and white at 1 bit; for
 * 4-bit pictures the 16 standard colours, or, when the header says grey,
 * evenly spaced greys over the levels the file's bits hold (0, 17, ..., 255
 * for 16; 0, 85, 170, 255 for 4; 8 levels for 3 planes); at 8 bits a grey
 * ramp when the header says grey, else the display's palette: the
 * DIBIO_DISPLAY that `window` points to, or the default table for NULL.
 * Returns, with the reason in the last error:
 *    1  a new picture is stored through out; image data that end early leave
 *       the rows they do not reach zero (DIBIO_ENDS_EARLY, "PCX image ends
 *       early at row 12 of 23");
 *    0  not read: the first byte is not 10 (DIBIO_NOT_THIS_FORMAT), out is
 *       NULL, the file is shorter than its header (or, at 8 bits, than header
 *       and trailer) (DIBIO_TRUNCATED), the edges or sizes are out of range
 *       (above 65535 pixels, rows above 65532 bytes), a plane layout other
 *       than those above (DIBIO_LAYOUT_NOT_READ), or no memory; nothing is
 *       stored through out and nothing is left allocated;
 *   -1  three planes of other than 1 or 8 bits (DIBIO_LAYOUT_NOT_READ);
 *       nothing stored, nothing allocated;
 *   -3  an 8-bit file (other than version 3) whose trailer lacks its marker
 *       12 (DIBIO_DAMAGED): a picture is still stored through out, with a
 *       grey-ramp table and zero rows, and it is the caller's to free.
 */
DIBIO_API int ReadPCXFile(HWND window, HFILE file, HGLOBAL *out);

/*
 * WriteTIFFile writes `picture` as a little-endian TIFF file of one image at
 * the descriptor's position, which must be the file's first byte (offsets
 * count from there; the descriptor must be able to seek, since the directory is
 * written last into room kept behind the colour map). Compression is 1 (none),
 * 5 (LZW), 8 (Deflate: one zlib stream per strip, TIFF Technical Note 2's
 * Adobe Deflate) or 32773 (PackBits); no predictor is used. Rows go out top
 * row first in strips of at most 16384 bytes of rows. `ignored` is not read;
 * the descriptor is never closed, and on success its position stands just
 * behind the directory, which is not the end of the file (the file is not
 * truncated).
 *
 * What is written, by depth:
 *   1 to 7 bits: BlackIsZero when the colour table is the plain black-to-white
 *     ramp (or empty), else a palette of 2^depth colours (entries the table
 *     lacks are black).
 *   8 bits: a palette of 256 colours (entries the table lacks are black; a
 *     picture without a table gets the grey ramp).
 *   9 to 16 bits: one BlackIsZero sample. 10-, 12- and 14-bit pictures are
 *     taken in the 12-bit word form (one little-endian 16-bit word per pixel);
 *     10 bits are written as 12 (value x 4), 14 bits as 16 (value x 4).
 *   24 bits: the picture's blue, green, red as samples red, green, blue, in
 *     every compression. 24-bit PackBits files carry a PlanarConfiguration
 *     entry of 1, which the 24-bit PackBits files this library wrote until
 *     now (strips of blue, green, red, and no such entry) lack; ReadTIFFile
 *     tells the two apart.
 *   32 bits: the picture's blue, green, red, alpha (the 32-bit form ReadTIFFile
 *     delivers) as four 8-bit samples red, green, blue and an extra sample
 *     of unspecified meaning.
 *   48 bits: three little-endian 16-bit samples, red, green, blue.
 * A colour map is written whenever the picture has a colour table (at 8 bits
 * always). XResolution and YResolution (per inch) come from biXPelsPerMeter
 * and biYPelsPerMeter: a value that a whole number of dots per inch gives
 * (rounded to pixels per metre, as 11811 for 300 dpi) is written as that
 * number over 1, any other exactly as 127 x ppm / 5000 in lowest terms (whole
 * dots per inch above 33 million pixels per metre). An axis of 0 or below
 * takes the other axis's value; a picture that gives neither is written at
 * 96 dpi.
 *
 * The picture block is changed: biSizeImage is rewritten (height x stride) at
 * every depth, and at depths 10, 12 and 14 the rows are converted in place:
 * 10 and 12 bits are packed into 12 bits per pixel (two pixels in three bytes,
 * rows of ((12 x biWidth + 31) / 32) x 4 bytes, biBitCount 12), 14 bits are
 * shifted to 16 (biBitCount 16). Such a block is no longer in the word form:
 * write it once, or from a copy.
 *
 * Returns 1 when the whole file was written (DibioLastError: DIBIO_OK).
 * Returns 0, before anything is written or the block is changed, when: the
 * handle is not a live block (DIBIO_BAD_ARGUMENT); the block is smaller than
 * its header, colour table and rows (a larger block is fine, and biSizeImage
 * may be 0); biSize is below 40 or biCompression is not BI_RGB; biWidth or
 * biHeight is below 1 (top-down rows are refused); the depth is not 1 to 16,
 * 24, 32 or 48; biClrUsed is above 65535; compression is not 1, 5, 8 or 32773
 * (all DIBIO_BAD_ARGUMENT); a row is longer than 16384 bytes or the picture
 * needs more than 16383 strips (DIBIO_TOO_LARGE); the descriptor cannot seek
 * (DIBIO_WRITE_ERROR with the system's message, "Illegal seek") or does not
 * stand at 0 (DIBIO_BAD_ARGUMENT); a work buffer cannot be had
 * (DIBIO_NO_MEMORY). Returns 0 too when a write fails or comes up short (full
 * disk, closed descriptor): DIBIO_WRITE_ERROR with the system's own message
 * ("No space left on device"); the file is then incomplete, and the block may
 * already be converted if the failure came after the header.
 * One call per thread at a time; calls on different threads may overlap.
 */
DIBIO_API int WriteTIFFile(int ignored, HFILE file, HGLOBAL picture, int compression);

/*
 * Why a call failed. Every read and write call of this library sets, on the
 * calling thread, the reason of its outcome, as errno is set: DIBIO_OK after
 * a call that did all it was asked, otherwise the reason it did not. The
 * record belongs to the calling thread and stays until that thread's next
 * read or write call; the block calls (GlobalAlloc and the rest) leave it
 * alone. A reader that hands over a picture may still set a reason: then the
 * picture is partial: DIBIO_ENDS_EARLY (the file ends inside the image data:
 * the rows the data did not reach are zero) or DIBIO_DAMAGED (a compressed
 * stream is damaged: the rows it did not give are zero).
 */
typedef enum DIBIO_REASON {
    DIBIO_OK = 0,
    DIBIO_NOT_THIS_FORMAT = 1,        /* the bytes are not a file of the format asked for */
    DIBIO_TRUNCATED = 2,              /* the file ends inside its header, directory or tables */
    DIBIO_ENDS_EARLY = 3,             /* the image data end early: a partial picture was handed over */
    DIBIO_COMPRESSION_NOT_READ = 4,   /* a compression this library does not read */
    DIBIO_LAYOUT_NOT_READ = 5,        /* a sample layout, photometric or plane layout not read */
    DIBIO_BAD_VALUE = 6,              /* a header or directory value outside its field's range */
    DIBIO_NO_PICTURE = 7,             /* the file holds no picture: no entries, width or height 0 */
    DIBIO_TOO_LARGE = 8,              /* the picture would not fit one block */
    DIBIO_NO_MEMORY = 9,              /* memory could not be had */
    DIBIO_READ_ERROR = 10,            /* the descriptor could not be read or positioned */
    DIBIO_WRITE_ERROR = 11,           /* the descriptor could not be written (the text is the system's) */
    DIBIO_BAD_ARGUMENT = 12,          /* a NULL out, a handle that is not a picture, a value refused */
    DIBIO_NO_SUCH_PAGE = 13,          /* a page or frame beyond the file's last */
    DIBIO_DAMAGED = 14                /* the file's structure is damaged (a loop, a block beyond the end) */
} DIBIO_REASON;

/* The reason the calling thread's last read or write call set (a DIBIO_REASON). */
DIBIO_API int DibioLastError(void);

/*
 * The same reason in words, with what the call found, for a person to read:
 * "TIFF compression 8 (Deflate) is not read", "ends early at row 412 of 600",
 * "No space left on device". Empty after a call that set DIBIO_OK. The text
 * belongs to the calling thread and is valid until its next read or write call.
 */
DIBIO_API const char *DibioLastErrorText(void);

/*
 * The number of threads the calling thread's later read calls may use for one
 * picture: 1, the default, reads on the calling thread alone; 0 takes one per
 * core; any other count that many. The count is a setting of the calling
 * thread, kept like errno: other threads keep their own (1 until they set
 * it). It is used for TIFF pictures of at least 4 MiB in several strips or
 * tiles, whose strips are then decoded side by side; the picture is byte for
 * byte the one a single thread gives, with the same DibioLastError. Returns 1;
 * 0 for a negative count, which leaves the setting as it was
 * (DIBIO_BAD_ARGUMENT).
 */
DIBIO_API int DibioSetThreads(int count);

/*
 * Memory blocks, with the meanings of the Windows calls of the same names.
 * GlobalAlloc(flags, bytes): a new block (zero-filled with GMEM_ZEROINIT; the
 *   library zero-fills every block anyway), or NULL.
 * GlobalLock(block): its address, or NULL for a handle that is not a live block.
 *   Locks nest; every lock needs its unlock.
 * GlobalUnlock(block): nonzero while the block is still locked, 0 once unlocked.
 * GlobalSize(block): the size asked for, or 0 for a handle that is not a live block.
 * GlobalFree(block): frees it and returns NULL; NULL is harmless; a handle that
 *   is not a live block is returned unchanged.
 */
DIBIO_API HGLOBAL GlobalAlloc(unsigned int flags, size_t bytes);
DIBIO_API void *GlobalLock(HGLOBAL block);
DIBIO_API int GlobalUnlock(HGLOBAL block);
DIBIO_API size_t GlobalSize(HGLOBAL block);
DIBIO_API HGLOBAL GlobalFree(HGLOBAL block);

#ifdef __cplusplus
}
#endif

#endif /* DIBIO_H */
