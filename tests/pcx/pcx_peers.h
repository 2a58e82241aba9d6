// Peer decoders for PCX beyond Pillow: ImageMagick and netpbm, through their
// command-line tools, both giving a binary PPM.
#pragma once

#include <string>

#include "common/test_support.h"

namespace pcx_test {

// Runs a command that prints a binary PPM (P6) and reads it as a peer image.
bool DecodePpmFrom(const std::string& command, dibio_test::PeerImage& image, std::string* error);

// ImageMagick's decode (convert FILE -depth 8 ppm:-).
bool ImageMagickDecode(const std::string& path, dibio_test::PeerImage& image, std::string* error);

// netpbm's decode (pcxtoppm FILE).
bool NetpbmDecode(const std::string& path, dibio_test::PeerImage& image, std::string* error);

}  // namespace pcx_test
