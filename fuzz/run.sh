#!/bin/sh
# Runs every fuzz target for a while, seeded from the committed fixtures and the
# regression inputs. Arguments: the fuzz build folder, seconds per target
# (default 60), jobs per target (default 1). Crashes land in fuzz/findings/.
set -eu
build=${1:?usage: fuzz/run.sh BUILD [SECONDS] [JOBS]}
seconds=${2:-60}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../tests/fixtures
work=${DIBIO_FUZZ_WORK:-$(mktemp -d)}
mkdir -p "$here/findings"

seed() {  # target, fixture folders...
    target=$1; shift
    mkdir -p "$work/$target"
    for folder in "$@"; do
        [ -d "$fixtures/$folder" ] && find "$fixtures/$folder" -type f ! -name '*.sh' -exec cp {} "$work/$target/" \;
        [ -d "$here/regressions/$folder" ] && find "$here/regressions/$folder" -type f -exec cp {} "$work/$target/" \;
    done
    corpus=$here/corpus/${target%_display}
    if [ -d "$corpus" ]; then cp "$corpus"/* "$work/$target/" 2>/dev/null || true; fi
    return 0
}

status=0
for target in tiff gif pcx pcx_display write; do
    case $target in pcx_display) seed $target pcx ;; write) seed $target write ;; *) seed $target $target ;; esac
    echo "== fuzz_$target for ${seconds}s x $jobs"
    if ! "$build/fuzz/fuzz_$target" "$work/$target" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
        -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$here/findings/${target}-" \
        >"$work/$target.log" 2>&1; then
        status=1
        tail -n 30 "$work/$target.log"
    fi
    grep -h -E 'stat::(number_of_executed_units|new_units_added)|cov:' "$work/$target.log" fuzz-*.log 2>/dev/null | tail -n 3 || true
done
rm -f fuzz-*.log
exit $status
