#!/bin/sh
# Installs what building the library and the tool needs on Debian 12: the
# compilers, CMake and pkg-config, and the codecs the library and the tool link:
# libdeflate (Deflate), libjpeg-turbo (JPEG) and libspng (the tool's PNG output).
set -eu
run() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
run apt-get update -qq
run apt-get install -y -qq --no-install-recommends \
    cmake make g++ pkg-config libdeflate-dev libjpeg62-turbo-dev libspng-dev >/dev/null
