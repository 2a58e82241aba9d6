#!/bin/sh
# Installs the build into a temporary prefix and builds a small C program
# against the installed files, through the CMake package (the shared and the
# static library) and through pkg-config (the same two), then runs each on a
# fixture without LD_LIBRARY_PATH. Runs the README's own "cc viewer.c" commands
# as written, against the build tree and the installed files. Checks the
# installed files themselves too: names, SONAME, the tool's RPATH and its
# manual page, and that no internal header is installed.
# Arguments: the shared library, the tool, the fixtures folder.
set -eu
build=$(cd "$(dirname "$1")" && pwd)
fixtures=$(cd "$3" && pwd)
readme=$fixtures/../../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install: $*"; exit 1; }
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null

# The installed files.
for f in include/dibio.h lib/libdibio.so lib/libdibio.so.1 lib/libdibio.a bin/dibio share/man/man1/dibio.1 \
         lib/pkgconfig/dibio.pc lib/cmake/dibio/dibioConfig.cmake lib/cmake/dibio/dibioConfigVersion.cmake; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ "$(ls "$prefix/include")" = dibio.h ] || fail "include/ holds more than dibio.h: $(ls "$prefix/include")"
readelf -d "$prefix/lib/libdibio.so" | grep -q 'SONAME.*\[libdibio\.so\.1\]' || fail "no SONAME libdibio.so.1"
[ "$(readlink "$prefix/lib/libdibio.so")" = libdibio.so.1 ] || fail "libdibio.so does not link to libdibio.so.1"
readelf -d "$prefix/bin/dibio" | grep -q 'R.*PATH.*\[\$ORIGIN/\.\./lib' || fail "the tool has no \$ORIGIN/../lib RPATH"
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/dibio.pc")
[ "$(ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/dibio" --version)" = "dibio $version" ] || fail "installed tool's version"
ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/dibio" convert "$fixtures/tiff/rgb-ii.tif" "$work/installed.png" ||
    fail "the installed tool does not convert to PNG"

cat > "$work/viewer.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <dibio.h>

int main(int argc, char **argv) {
    HGLOBAL picture = NULL;
    if (argc < 2) return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 2;
    int result = ReadTIFFile(0, fd, &picture);
    close(fd);
    if (result != 1) return 1;
    BITMAPINFOHEADER *header = (BITMAPINFOHEADER *)GlobalLock(picture);
    printf("%dx%d %d\n", (int)header->biWidth, (int)header->biHeight, (int)header->biBitCount);
    GlobalUnlock(picture);
    return GlobalFree(picture) == NULL ? 0 : 1;
}
C

# A program built against the library must report the fixture's size.
export ASAN_OPTIONS=verify_asan_link_order=0
check() {
    out=$("$2" "$fixtures/tiff/rgb-ii.tif") || fail "$1: the consumer failed"
    [ "$out" = "37x23 24" ] || fail "$1: the consumer printed '$out'"
}

# Through find_package(dibio), in a project of C alone.
mkdir "$work/cmake"
cat > "$work/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(dibio 1 REQUIRED)
add_executable(consumer_shared ../viewer.c)
target_link_libraries(consumer_shared PRIVATE dibio::dibio)
add_executable(consumer_static ../viewer.c)
target_link_libraries(consumer_static PRIVATE dibio::dibio_static)
CMAKE
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "find_package(dibio) failed"; }
cmake --build "$work/cmake/build" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake consumer did not build"; }
readelf -d "$work/cmake/build/consumer_shared" | grep -q 'NEEDED.*libdibio\.so\.1' || fail "find_package: not linked to libdibio.so.1"
readelf -d "$work/cmake/build/consumer_static" | grep -q 'NEEDED.*libdibio' && fail "find_package: static consumer needs libdibio.so"
check find_package "$work/cmake/build/consumer_shared"
check "find_package, static" "$work/cmake/build/consumer_static"

# The README's commands, as written: those of the build tree from a folder that
# looks like the checkout's top (include/ and build/), those of the installed
# files with the prefix's pkg-config.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
mkdir "$work/top"
ln -s "$fixtures/../../include" "$work/top/include"
ln -s "$build" "$work/top/build"
cp "$work/viewer.c" "$work/top/viewer.c"
# A sanitized build's library needs the sanitizer's runtime in every program
# (its dibio.pc says which): only then is it added to the README's commands.
sanitize=$(sed -n 's/^Libs:.*\(-fsanitize=[^ ]*\).*/\1/p' "$prefix/lib/pkgconfig/dibio.pc")
grep '^cc viewer\.c ' "$readme" | sed "s/^cc /cc $sanitize /" > "$work/commands"
[ "$(wc -l < "$work/commands")" -ge 4 ] || fail "the README has fewer cc commands than the four it had"
while IFS= read -r command; do
    rm -f "$work/top/viewer"
    (cd "$work/top" && sh -c "$command") || fail "README command does not build: $command"
    check "README: $command" "$work/top/viewer"
    case "$command" in
        *libdibio.a*) readelf -d "$work/top/viewer" | grep -q 'NEEDED.*libdibio' && fail "static, yet needs libdibio.so: $command" ;;
        *) readelf -d "$work/top/viewer" | grep -q 'NEEDED.*libdibio\.so\.1' || fail "not linked to libdibio.so.1: $command" ;;
    esac
done < "$work/commands"
echo "installed files, the README's commands and both consumers fine"
