// DibioSetThreads of dibio.h: a thin name over the calling thread's setting.
#include "dibio.h"
#include "exports/last_error.h"
#include "image/threads.h"

extern "C" int DibioSetThreads(int count) {
    dibio::Status status;
    const bool ok = dibio::SetCallThreads(count, status);
    dibio::StoreLastError(status);
    return ok ? 1 : 0;
}
