#!/usr/bin/env bash
# "/QMGetCertsListInfo" for MY (one certificate listed) with 100 and 1,000 other certificates in
# the stores, against the same with 1 other certificate in the same run (goal: at most 1.2 times).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../store_scaling.sh" "$build")
# Service CPU ms per request (steady under other load) and wall-clock ms per request.
anchor_cpu=$(awk '$1 == 1 {print $5}' <<<"$out")
anchor_wall=$(awk '$1 == 1 {print $3}' <<<"$out")
for others in 100 1000; do
    cpu=$(awk -v n="$others" '$1 == n {print $5}' <<<"$out")
    wall=$(awk -v n="$others" '$1 == n {print $3}' <<<"$out")
    row "/QMGetCertsListInfo MY service CPU ms, $others other certificates" "$cpu" "$anchor_cpu (1 other)" "$(ratio "$cpu" "$anchor_cpu")"
    row "/QMGetCertsListInfo MY wall ms, $others other certificates" "$wall" "$anchor_wall (1 other)" "$(ratio "$wall" "$anchor_wall")"
done
