// The block calls of dibio.h: thin names over the platform's blocks.
#include "platform/memory.h"

extern "C" HGLOBAL GlobalAlloc(unsigned int /*flags*/, size_t bytes) { return dibio::AllocateZeroedBlock(bytes); }

extern "C" void* GlobalLock(HGLOBAL block) { return dibio::LockBlock(block); }

extern "C" int GlobalUnlock(HGLOBAL block) { return dibio::UnlockBlock(block); }

extern "C" size_t GlobalSize(HGLOBAL block) { return dibio::BlockSize(block); }

extern "C" HGLOBAL GlobalFree(HGLOBAL block) { return dibio::FreeBlock(block); }
