// `dibio info`: what a file holds, as a line of text or a JSON object.
#pragma once

#include <string>

namespace dibio_tool {

// Describes one file on stdout; a file that cannot be described is named on
// stderr (and, with json, reported as an object with an "error" member).
// Returns 0, or 1 for a file that cannot be described.
int DescribeFile(const std::string& path, bool json);

// The text as a JSON string literal: quoted, escaped, and valid UTF-8 (a byte
// that is not part of a UTF-8 sequence becomes U+FFFD).
std::string JsonString(const std::string& text);

}  // namespace dibio_tool
