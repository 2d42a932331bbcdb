#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, from its seed corpus in fuzz/corpus/NAME.
set -euo pipefail
dir=$1
secs=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
for src in "$here"/*.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    work=$(mktemp -d)
    [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/"
    echo "fuzzing $name for ${secs}s"
    "$dir/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -n 3
    rm -rf "$work"
done
