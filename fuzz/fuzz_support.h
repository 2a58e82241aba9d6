// What every fuzz target shares: the input as an in-memory file, and a check
// that a picture a reader returns is a consistent block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dibio.h"

namespace dibio_fuzz {

// A memfd holding the bytes, positioned at 0; -1 when none could be made.
int MemoryFile(const uint8_t* data, size_t size);

// Aborts (a finding) when the picture's header claims more than its block holds.
void CheckPicture(HGLOBAL picture);

// Reads the bytes with a reader, checks and frees what it returns.
void ReadAndCheck(int (*reader)(HFILE, HGLOBAL*), const uint8_t* data, size_t size);

}  // namespace dibio_fuzz
