#!/usr/bin/env bash
# One table of the service's figures, each beside an anchor measured in the same run.
#   bench/table.sh [BUILD_DIR] [ROW ...]
# Runs every script of bench/rows/ (or only the named ones, e.g. "portright") in name order.
# A row script prints lines "measure<TAB>service<TAB>anchor<TAB>ratio" (see `row` in common.sh);
# this script lays them out as a Markdown table. A row that fails prints its error and the table
# goes on.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift || true
rows=("$@")

rounds=${BENCH_ROUNDS:-5}
printf 'Each figure is "min / median" of %s rounds, the service and its anchor in turn; the ratio is\n' "$rounds"
printf 'service / anchor taken round by round. "CPU" figures are user + system seconds of the process\n'
printf '(rows about CPU pin the service and the anchor to processor %s); "wall" figures are elapsed\n' "${BENCH_CPU:-$(($(nproc) - 1))}"
printf 'time; memory is the peak resident size. Rows with one figure were measured once.\n\n'
printf '| measure | service | anchor | ratio |\n|---|---|---|---|\n'
for script in "$top"/bench/rows/*.sh; do
    name=$(basename "$script" .sh)
    name=${name#[0-9][0-9]-}
    if [ ${#rows[@]} -gt 0 ] && [[ ! " ${rows[*]} " =~ " $name " ]]; then continue; fi
    out=$(bash "$script" "$build" 2>&1)
    status=$?
    while IFS=$'\t' read -r measure service anchor ratio; do
        [ -n "$measure" ] || continue
        if [ -z "$service" ] && [ $status -ne 0 ]; then
            printf '| %s: failed | %s | | |\n' "$name" "$measure"
        else
            printf '| %s | %s | %s | %s |\n' "$measure" "$service" "$anchor" "$ratio"
        fi
    done <<<"$out"
done
