// wuffs as a peer: its GIF decoder, compiled from the single-file release
// whose path the build takes (DIBIO_WUFFS_SOURCE), in a C file of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the build found the wuffs file and compiled it in; 0 otherwise (every
// other call then fails).
int WuffsPeerBuiltIn(void);

// Decodes the first frame of the GIF file held in `data` into a new 8-bit
// indexed buffer of width x height bytes, rows top first (the palette goes to
// a 1024-byte table on the stack, as a caller that only wants indices keeps
// it). The buffer is malloc'd; the caller frees it. Returns the buffer, or
// NULL with `error` set to wuffs's message.
uint8_t* WuffsPeerDecodeGif(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height,
                            const char** error);

#ifdef __cplusplus
}
#endif
