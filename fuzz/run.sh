#!/bin/sh
# Runs every fuzz target at once for a while, seeded from the committed
# fixtures, the minimised corpora and the regression inputs. Arguments: the
# fuzz build folder, seconds per target (default 60), jobs per target
# (default 1). Crashing inputs land in fuzz/findings/; the status is 1 if any
# target found one. An input may take up to a minute under the sanitizers: a
# small file can claim a picture of hundreds of megabytes, whose rows are all
# visited.
set -eu
build=$(cd "${1:?usage: fuzz/run.sh BUILD [SECONDS] [JOBS]}" && pwd)
seconds=${2:-60}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/findings"

seed() {  # target, format folder
    mkdir -p "$work/$1"
    for source in "$fixtures/$2" "$here/corpus/$2" "$here/regressions/$2"; do
        [ -d "$source" ] && find "$source" -type f ! -name '*.sh' ! -name '*.py' -exec cp {} "$work/$1/" \;
    done
    # A target with no seed at all starts from one empty input.
    [ -n "$(ls "$work/$1")" ] || : > "$work/$1/empty"
}

run() {  # target
    mkdir -p "$work/$1.run"
    (cd "$work/$1.run" && "$build/fuzz/fuzz_$1" "$work/$1" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
        -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 -artifact_prefix="$here/findings/$1-" \
        >"$work/$1.log" 2>&1)
}

pids=""
for target in tiff gif pcx pcx_display write deflate jpeg ccitt lzw; do
    case $target in pcx_display) seed $target pcx ;; *) seed $target $target ;; esac
    run $target &
    pids="$pids $!:$target"
done
status=0
for entry in $pids; do
    pid=${entry%%:*}
    target=${entry#*:}
    if wait "$pid"; then
        echo "fuzz_$target: $(grep -h 'stat::number_of_executed_units' "$work/$target.log" "$work/$target.run"/*.log 2>/dev/null | awk '{n += $2} END {print n + 0}') runs, no finding"
    else
        status=1
        echo "fuzz_$target found something:"
        tail -n 40 "$work/$target.log" "$work/$target.run"/*.log 2>/dev/null || true
    fi
done
exit $status
