// The outcome of one call: a reason (dibio.h's DIBIO_REASON) and its text.
// Every reader and the writer fill one Status for the call; the exported
// entry hands it to the calling thread's last-error record.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

struct Status {
    DIBIO_REASON reason = DIBIO_OK;
    char text[200] = "";
};

// Sets the reason and its text (printf-style) and returns false, so that a
// refusal reads `return Fail(status, DIBIO_BAD_VALUE, "TIFF SamplesPerPixel %u is not read", n);`.
// The first reason set in a call is kept: a later, vaguer one (no memory while
// cleaning up) does not hide it.
bool Fail(Status& status, DIBIO_REASON reason, const char* format, ...) __attribute__((format(printf, 3, 4)));

// As Fail, but for an outcome that still hands a picture over (DIBIO_ENDS_EARLY).
void Note(Status& status, DIBIO_REASON reason, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace dibio
