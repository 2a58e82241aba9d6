/*
 * Runs a decoder through the shell and turns the binary PPM it prints into 8-bit RGB, with both
 * tool wrappers supplying only the command line.
 */
#include "pcx/pcx_peers.h"

#include <cstdio>

namespace pcx_test {

bool DecodePpmFrom(const std::string& command, dibio_test::PeerImage& image, std::string* error) {
    std::string out;
    if (dibio_test::RunCommand(command + " 2>/dev/null", &out) != 0) {
        if (error) *error = "failed: " + command;
        return false;
    }
    int maxval = 0;
    int consumed = 0;
    // %n does not count towards the result, so 3 means all three numbers were read. "P6 4 2 255"
    // sets consumed to 10, and pixels start at 11.
    if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &image.width, &image.height, &maxval, &consumed) != 3 ||
        maxval <= 0 || maxval > 255) {
        if (error) *error = "no 8-bit P6 header from: " + command;
        return false;
    }
    size_t start = static_cast<size_t>(consumed) + 1;  // one whitespace byte after the maximum
    size_t bytes = size_t(image.width) * size_t(image.height) * 3;
    if (out.size() < start + bytes) {
        if (error) *error = "short PPM from: " + command;
        return false;
    }
    image.rgb.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // Scales to 0..255, rounding down: with a maximum of 15, sample 7 gives 119. The inner
        // cast keeps bytes above 127 from turning negative.
        image.rgb[i] = static_cast<uint8_t>(static_cast<uint8_t>(out[start + i]) * 255 / maxval);
    }
    return true;
}

bool ImageMagickDecode(const std::string& path, dibio_test::PeerImage& image, std::string* error) {
    return DecodePpmFrom("convert '" + path + "' -depth 8 ppm:-", image, error);
}

bool NetpbmDecode(const std::string& path, dibio_test::PeerImage& image, std::string* error) {
    return DecodePpmFrom("pcxtoppm '" + path + "'", image, error);
}

}  // namespace pcx_test
