#!/usr/bin/env bash
# "/QMDetachedSign" grade 2 RSA-2048 (goal: at most 1.2 times at 1,000) and "/QMGetCertsListInfo"
# for MY, one certificate listed (goal: at most 1.2 times), each with 100 and 1,000 other
# certificates in the stores, against the same with 1 other certificate in the same run. One run
# of bench/store_scaling.sh measures both.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../store_scaling.sh" "$build")
# Columns of store_scaling.sh: others sign_ms list_ms sign_cpu_ms list_cpu_ms. Service CPU ms
# per request (steady under other load) and wall-clock ms per request.
for measure in "/QMDetachedSign:4:2" "/QMGetCertsListInfo MY:5:3"; do
    IFS=: read -r name cpu_column wall_column <<<"$measure"
    anchor_cpu=$(awk -v c="$cpu_column" '$1 == 1 {print $c}' <<<"$out")
    anchor_wall=$(awk -v c="$wall_column" '$1 == 1 {print $c}' <<<"$out")
    for others in 100 1000; do
        cpu=$(awk -v n="$others" -v c="$cpu_column" '$1 == n {print $c}' <<<"$out")
        wall=$(awk -v n="$others" -v c="$wall_column" '$1 == n {print $c}' <<<"$out")
        row "$name service CPU ms, $others other certificates" "$cpu" "$anchor_cpu (1 other)" "$(ratio "$cpu" "$anchor_cpu")"
        row "$name wall ms, $others other certificates" "$wall" "$anchor_wall (1 other)" "$(ratio "$wall" "$anchor_wall")"
    done
done
