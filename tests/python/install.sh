#!/bin/sh
# The README's Python install, on a copy of the checkout (what a fresh clone
# holds): a virtual environment that sees Debian's packages, pip without
# build isolation (PyPI is not reached), then the README's check.
# Arguments: the shared library, the tool, the fixtures folder.
set -eu
checkout=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "python install: $*"; exit 1; }
# What a clone holds: no build folders, no earlier package build.
if git -C "$checkout" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$checkout" ls-files -z --cached --others --exclude-standard |
        (cd "$checkout" && xargs -0 cp --parents -t "$work") || fail "cannot copy the checkout"
else
    tar -C "$checkout" --exclude='./build*' --exclude='*.egg-info' -cf - . | tar -C "$work" -xf - || fail "cannot copy the checkout"
fi
mkdir -p "$work/home" && cd "$work"
# The commands of the README, as written.
/usr/bin/python3 -m venv --system-site-packages v >/dev/null
HOME="$work/home" CMAKE_BUILD_PARALLEL_LEVEL=8 PIP_NO_INDEX=1 \
    v/bin/pip install --no-build-isolation . >pip.log 2>&1 || { cat pip.log; fail "pip install failed"; }
size=$(cd "$work/home" && "$work/v/bin/python" -c "import dibio; print(dibio.open('$work/samples/sample.tif').size)")
[ "$size" = "(160, 120)" ] || fail "printed $size"
# The library is the package's own copy, found with no variable set.
package=$(cd "$work/home" && env -u LD_LIBRARY_PATH "$work/v/bin/python" -c "import dibio, os; print(os.path.dirname(dibio.__file__))")
case "$package" in "$work"/v/lib/python3*/site-packages/dibio) ;; *) fail "dibio imported from $package" ;; esac
[ -f "$package/libdibio.so.1" ] && [ ! -L "$package/libdibio.so.1" ] || fail "no libdibio.so.1 file in $package"
readelf -d "$package/libdibio.so.1" | grep -q 'SONAME.*libdibio\.so\.1' || fail "the packaged library has no SONAME libdibio.so.1"
echo "python package installs and imports"
