#!/usr/bin/env bash
# "/QMDetachedSign" grade 2 RSA-2048 with 100 and 1,000 other certificates in the stores, against
# the same with 1 other certificate in the same run (goal: at most 1.2 times at 1,000).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../store_scaling.sh" "$build")
read -r _ anchor _ < <(awk '$1 == 1' <<<"$out")
for others in 100 1000; do
    read -r _ ms _ < <(awk -v n="$others" '$1 == n' <<<"$out")
    row "/QMDetachedSign ms, $others other certificates" "$ms" "$anchor (1 other)" "$(ratio "$ms" "$anchor")"
done
