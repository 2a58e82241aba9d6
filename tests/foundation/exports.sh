#!/bin/sh
# The shared library exports exactly the four file functions and the five block
# calls, and dibio.h serves a C program that links against it.
# Arguments: the shared library, the tool, the fixtures folder.
set -eu
library=$1
fixtures=$3
include=$(dirname "$0")/../../include

expected='CountGIFFrames CountTIFFPages DibioLastError DibioLastErrorText DibioSetThreads GlobalAlloc GlobalFree GlobalLock GlobalSize GlobalUnlock ReadGIFFile ReadGIFFrame ReadPCXFile ReadTIFFPage ReadTIFFile WriteTIFFile'
actual=$(nm -D --defined-only "$library" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
others=$(nm -D --defined-only "$library" | awk '$2 != "T" && $2 != "A"' | wc -l)
if [ "$actual" != "$expected" ] || [ "$others" != 0 ]; then
    echo "exported: $actual (and $others other symbols)"; echo "expected: $expected"; exit 1
fi
readelf -d "$library" | grep -q 'SONAME.*libdibio\.so\.1' || { echo "no SONAME libdibio.so.1"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/consumer.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include "dibio.h"

int main(int argc, char **argv) {
    HGLOBAL picture = NULL;
    if (argc < 2) return 2;
    int fd = open(argv[1], O_RDONLY);
    int result = ReadTIFFile(0, fd, &picture);
    close(fd);
    if (result != 1 || DibioLastError() != DIBIO_OK || DibioLastErrorText()[0] != '\0') return 1;
    if (argc > 2) {
        /* A refused file: 0, nothing stored, and the reason as a code and in words. */
        HGLOBAL refused = NULL;
        fd = open(argv[2], O_RDONLY);
        result = ReadTIFFile(0, fd, &refused);
        close(fd);
        if (result != 0 || refused != NULL) return 1;
        printf("%d %s\n", DibioLastError(), DibioLastErrorText());
    }
    BITMAPINFOHEADER *header = (BITMAPINFOHEADER *)GlobalLock(picture);
    printf("%dx%d %d\n", (int)header->biWidth, (int)header->biHeight, (int)header->biBitCount);
    GlobalUnlock(picture);
    return GlobalFree(picture) == NULL ? 0 : 1;
}
C
cc -std=c11 -Wall -Wextra -Werror -I"$include" "$work/consumer.c" -o "$work/consumer" "$library"
# A sanitizer build of the library runs inside this uninstrumented program.
out=$(ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_LIBRARY_PATH=$(dirname "$library") "$work/consumer" "$fixtures/tiff/rgb-ii.tif")
[ "$out" = "37x23 24" ] || { echo "consumer printed: $out"; exit 1; }
out=$(ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_LIBRARY_PATH=$(dirname "$library") "$work/consumer" "$fixtures/tiff/rgb-ii.tif" "$fixtures/tiff/refused/rgb-zstd.tif")
expected="4 TIFF compression 50000 (Zstandard) is not read
37x23 24"
[ "$out" = "$expected" ] || { echo "consumer printed: $out"; exit 1; }
echo "exports and C interface fine"
