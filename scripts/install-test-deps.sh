#!/bin/sh
# Installs what the build, the tests and the benchmark need on Debian 12: the
# compilers and CMake, GoogleTest and Google Benchmark, the peer libraries our
# pixels are checked against (libtiff, giflib, Pillow) and the tools that make
# fixtures (ImageMagick, libtiff's tools, netpbm, gifsicle).
set -eu
"$(dirname "$0")/install-build-deps.sh"
run() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
run apt-get install -y -qq --no-install-recommends \
    cmake make g++ clang libclang-rt-14-dev pkg-config \
    libgtest-dev libbenchmark-dev \
    libtiff-dev libgif-dev libstb-dev libtiff-tools giflib-tools \
    imagemagick python3 python3-pil netpbm gifsicle binutils groff-base time \
    python3-venv python3-pip python3-setuptools python3-pytest python3-numpy \
    python3-dask python3-distributed >/dev/null
