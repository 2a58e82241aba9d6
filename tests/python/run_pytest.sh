#!/bin/sh
# The Python package's tests (tests/python) and the Dask example's
# (examples/dask), with pytest, on the package as it ships: its Python files
# beside this build's shared library, as `pip install` lays them out.
# Arguments: the shared library, the tool, the fixtures folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dibio"
cp "$checkout"/python/dibio/*.py "$work/dibio/"
cp "$1" "$work/dibio/libdibio.so.1"
# A sanitizer build of the library needs its runtime loaded first in Python,
# and Python's own allocations are not this library's leaks.
runtime=$(ldd "$1" | awk '/libasan|libubsan/ { printf "%s:", $3 }')
LD_PRELOAD="${runtime%:}" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
    PYTHONPATH="$work" PYTHONDONTWRITEBYTECODE=1 DIBIO_TOOL="$2" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$here" "$checkout/examples/dask"
