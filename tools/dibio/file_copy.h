// Whole writes and copies on descriptors, retried past interrupted and short
// writes, for the tool's own outputs (PNG, standard input and output).
#pragma once

#include <cstddef>

namespace dibio_tool {

// Writes every byte or returns false with errno set.
bool WriteAll(int fd, const void* bytes, size_t count);

// Copies `from` from its position to its end onto `to`; false with errno set.
bool CopyToEnd(int from, int to);

}  // namespace dibio_tool
