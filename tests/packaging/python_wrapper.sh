#!/bin/sh
# The Python example (examples/python/dibio.py) against the shared library.
# Arguments: the shared library, the tool, the fixtures folder.
set -eu
here=$(dirname "$0")
# A sanitizer build of the library needs its runtime loaded first in Python.
runtime=$(ldd "$1" | awk '/libasan|libubsan/ { printf "%s:", $3 }')
LD_PRELOAD="${runtime%:}" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 DIBIO_LIBRARY=$1 DIBIO_TOOL=$2 \
    DIBIO_FIXTURES=$3 PYTHONPATH="$here/../../examples/python" /usr/bin/python3 "$here/python_wrapper_test.py"
