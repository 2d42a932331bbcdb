#!/usr/bin/env bash
# "/QMGetCertsListInfo" for MY (one certificate listed) with 100 and 1,000 other certificates in
# the stores, against the same with 1 other certificate in the same run (goal: at most 1.2 times).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../store_scaling.sh" "$build")
read -r _ _ anchor < <(awk '$1 == 1' <<<"$out")
for others in 100 1000; do
    read -r _ _ ms < <(awk -v n="$others" '$1 == n' <<<"$out")
    row "/QMGetCertsListInfo MY ms, $others other certificates" "$ms" "$anchor (1 other)" "$(ratio "$ms" "$anchor")"
done
