/*
 * Records why a call failed or ended early; Fail and Note differ only in what they return.
 */
#include "image/status.h"

#include <cstdarg>
#include <cstdio>

namespace dibio {

namespace {

void Set(Status& status, DIBIO_REASON reason, const char* format, va_list arguments) {
    // Any reason already set wins, whether it came from Fail or Note.
    if (status.reason != DIBIO_OK) return;
    status.reason = reason;
    // Text beyond 199 characters is cut, and the result stays terminated.
    std::vsnprintf(status.text, sizeof status.text, format, arguments);
}

}  // namespace

bool Fail(Status& status, DIBIO_REASON reason, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Set(status, reason, format, arguments);
    va_end(arguments);
    return false;
}

void Note(Status& status, DIBIO_REASON reason, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Set(status, reason, format, arguments);
    va_end(arguments);
}

}  // namespace dibio
