// File operations on a host's descriptor: read, seek and write that never fail
// in a way a caller can misread. A read or write that meets an error reports the
// bytes it moved before the error (possibly 0), never a negative or huge count.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

enum SeekOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

// Reads up to count bytes at the current position, looping over short reads
// and EINTR until count bytes arrived, the file ended or an error came.
// Returns the number of bytes placed in buffer.
uint32_t ReadFile(HFILE file, void* buffer, uint32_t count);

// Moves the position and returns the new position counted from the file's
// first byte, or -1 when the descriptor cannot seek (a pipe, a closed file) or
// the target lies before the start.
int64_t SeekFile(HFILE file, int64_t offset, SeekOrigin origin);

// Writes count bytes at the current position, looping over short writes and
// EINTR. Returns the number written; fewer than count means the write failed.
uint32_t WriteFile(HFILE file, const void* buffer, uint32_t count);

// One piece of a gathered write.
struct WritePiece {
    const void* bytes;
    uint32_t count;
};

// Most pieces WriteFilePieces gathers into one system call; more are written
// one by one.
inline constexpr uint32_t kMostWritePieces = 512;

// Writes the pieces one after the other at the current position, as
// WriteFile would write each, gathered into as few system calls as the
// system allows. Returns the bytes written; fewer than the pieces hold means
// the write failed.
uint64_t WriteFilePieces(HFILE file, const WritePiece* pieces, uint32_t count);

// The file's size in bytes, the position left where it was; -1 when unknown.
int64_t FileSize(HFILE file);


// Maps a whole regular file read-only and returns its first byte, with its
// length in `bytes`; NULL when the descriptor is not a regular file of at least
// one byte, when mapping fails, or when mapping is turned off on this thread.
const uint8_t* MapFile(HFILE file, uint64_t& bytes);

// The size of a regular file, or -1 when the descriptor is something else (a
// pipe, a socket, a closed descriptor) or mapping is turned off on this
// thread (the file is then taken as one to read to its end).
int64_t RegularFileBytes(HFILE file);

// Maps the first `bytes` bytes (at least one) of a regular file read-only, as
// MapFile does; NULL when mapping fails or is turned off on this thread.
const uint8_t* MapFileBytes(HFILE file, uint64_t bytes);

// Reads up to count bytes from `offset` on, without moving the position,
// looping over short reads and EINTR as ReadFile does. Returns the number of
// bytes placed in buffer.
uint32_t ReadFileAt(HFILE file, void* buffer, uint32_t count, uint64_t offset);

// One piece of a scattered read.
struct ReadPiece {
    void* bytes;
    uint32_t count;
};

// Most pieces ReadFilePiecesAt scatters from one system call (the system's
// own limit on Linux and the BSDs).
inline constexpr uint32_t kMostReadPieces = 1024;

// Reads the file's bytes from `offset` on into the pieces one after the
// other, without moving the position, one system call for up to
// kMostReadPieces pieces, looping over short reads and EINTR as ReadFileAt
// does. Returns the bytes placed; fewer than the pieces hold means the file
// ended or an error came.
uint64_t ReadFilePiecesAt(HFILE file, const ReadPiece* pieces, uint32_t count, uint64_t offset);

// Regular files with at most this many bytes from the position on are read
// into memory whole rather than mapped: mapping a file and faulting its pages
// in costs several times more than one read of a few pages (about 10 against
// 2 microseconds for 5 KB on the machines measured). Larger files are mapped,
// so that their pages can be dropped behind the reader.
inline constexpr uint64_t kWholeReadBytes = uint64_t{64} * 1024;

// The limit above as this thread has it (kWholeReadBytes unless a test set it).
uint64_t WholeReadLimit();

// Test hook: sets this thread's whole-read limit (0: every regular file is
// mapped), so that both ways of taking a regular file can be compared; a
// negative value restores kWholeReadBytes. Values above 1 GiB are taken as
// 1 GiB.
void SetWholeReadLimit(int64_t bytes);

// Undoes MapFile.
void UnmapFile(const uint8_t* base, uint64_t bytes);

// Drops the pages of a mapping from `from` up to the page that holds `to`
// (offsets counted in the mapping; advice only: they are read again from the
// file should they be wanted). Returns how far the mapping is now dropped.
uint64_t DropMappedPages(const uint8_t* base, uint64_t from, uint64_t to);

// Test hook: the number of system calls the platform layer has made on this
// thread (reads, writes, seeks, status, mappings and their advice), so that a
// test can show a reader's calls do not grow with the file's rows or strips.
uint64_t PlatformCallCount();

// Test hook: turns file mapping off (false) or on again for this thread, so
// that both ways of taking a file's bytes can be compared: with mapping off, a
// regular file is read to its end as a pipe is.
void SetFileMappingEnabled(bool enabled);


// Test hook: after `bytes` more bytes have been written through WriteFile, every
// further write fails as a full disk's would (errno ENOSPC). A negative value
// turns it off.
void SetWriteFailureAfter(int64_t bytes);

}  // namespace dibio
