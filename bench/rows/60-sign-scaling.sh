#!/usr/bin/env bash
# "/QMDetachedSign" grade 2 RSA-2048 with 100 and 1,000 other certificates in the stores, against
# the same with 1 other certificate in the same run (goal: at most 1.2 times at 1,000).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../store_scaling.sh" "$build")
# Service CPU ms per request (steady under other load) and wall-clock ms per request.
anchor_cpu=$(awk '$1 == 1 {print $4}' <<<"$out")
anchor_wall=$(awk '$1 == 1 {print $2}' <<<"$out")
for others in 100 1000; do
    cpu=$(awk -v n="$others" '$1 == n {print $4}' <<<"$out")
    wall=$(awk -v n="$others" '$1 == n {print $2}' <<<"$out")
    row "/QMDetachedSign service CPU ms, $others other certificates" "$cpu" "$anchor_cpu (1 other)" "$(ratio "$cpu" "$anchor_cpu")"
    row "/QMDetachedSign wall ms, $others other certificates" "$wall" "$anchor_wall (1 other)" "$(ratio "$wall" "$anchor_wall")"
done
