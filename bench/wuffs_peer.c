// wuffs's GIF decoder called as its own examples call it: the image config,
// an 8-bit indexed pixel buffer of the image's size, the work buffer it asks
// for, and one decode_frame. Only the base and GIF modules are compiled.
#include "wuffs_peer.h"

#ifdef DIBIO_BENCH_WUFFS_SOURCE

#include <stdlib.h>

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#include DIBIO_BENCH_WUFFS_SOURCE

int WuffsPeerBuiltIn(void) { return 1; }

// After the decoder is allocated, failures leave through done, where the buffers are released in
// one place. Width and height are written once the image config is read, so they may be set even
// when NULL is returned.
uint8_t* WuffsPeerDecodeGif(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height,
                            const char** error) {
    *error = NULL;
    wuffs_gif__decoder* decoder = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    if (!decoder) {
        *error = "no memory for the decoder";
        return NULL;
    }
    // NULL before the first jump to done, so that freeing them there is harmless if they were
    // never allocated.
    uint8_t* pixels = NULL;
    uint8_t* work = NULL;
    // The flag spares wuffs from clearing its large internal buffers; the memory is fresh from
    // malloc and holds arbitrary bytes.
    wuffs_base__status status = wuffs_gif__decoder__initialize(
        decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION, WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    // The last argument marks the input as complete, so a truncated file ends in an error status,
    // not a wait for more data.
    wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config config;
    if (wuffs_base__status__is_ok(&status)) status = wuffs_gif__decoder__decode_image_config(decoder, &config, &source);
    // This jump skips initialised declarations, which C allows and C++ does not.
    if (!wuffs_base__status__is_ok(&status)) goto done;
    *width = wuffs_base__pixel_config__width(&config.pixcfg);
    *height = wuffs_base__pixel_config__height(&config.pixcfg);
    // Asks for one index byte per pixel, which is why width serves as the row stride below.
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, *width, *height);
    // The extra byte keeps a zero-sized request from returning NULL, which would be taken for a
    // lack of memory.
    pixels = (uint8_t*)malloc((size_t)*width * *height + 1);
    const uint64_t work_bytes = wuffs_gif__decoder__workbuf_len(decoder).max_incl;
    work = (uint8_t*)malloc(work_bytes + 1);
    if (!pixels || !work) {
        *error = "no memory for the pixels";
        goto done;
    }
    uint8_t palette[1024];
    wuffs_base__pixel_buffer buffer;
    status = wuffs_base__pixel_buffer__set_interleaved(
        &buffer, &config.pixcfg, wuffs_base__make_table_u8(pixels, *width, *height, *width),
        wuffs_base__make_slice_u8(palette, sizeof palette));
    if (wuffs_base__status__is_ok(&status))
        status = wuffs_gif__decoder__decode_frame(decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                  wuffs_base__make_slice_u8(work, work_bytes), NULL);
done:
    // A message set by a failed allocation is kept, as the status is still ok in that case.
    if (!*error && !wuffs_base__status__is_ok(&status)) *error = wuffs_base__status__message(&status);
    free(work);
    free(decoder);
    // The pixels pass to the caller only on success.
    if (*error) {
        free(pixels);
        return NULL;
    }
    return pixels;
}

#else

int WuffsPeerBuiltIn(void) { return 0; }

// Leaves width and height untouched.
uint8_t* WuffsPeerDecodeGif(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height,
                            const char** error) {
    (void)data;
    (void)size;
    (void)width;
    (void)height;
    *error = "wuffs was not built in";
    return NULL;
}

#endif
