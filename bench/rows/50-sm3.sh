#!/usr/bin/env bash
# SM3 in process, against OpenSSL's SM3 over the same data in the same run.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$("$build/bench/bench_sm_bench" 256)
sm3=$(sed -n 's/^SM3 over .*: ours \([0-9.]*\) MiB\/s, OpenSSL \([0-9.]*\) MiB\/s.*/\1 \2/p' <<<"$out")
read -r ours theirs <<<"$sm3"
row "SM3 in process (MiB/s)" "$ours" "$theirs (OpenSSL)" "$(ratio "$ours" "$theirs")"
sm2=$(sed -n 's/^SM2 verify: ours \([0-9]*\)\/s, OpenSSL \([0-9]*\)\/s.*/\1 \2/p' <<<"$out")
read -r ours theirs <<<"$sm2"
row "SM2 verifications per second" "$ours" "$theirs (OpenSSL)" "$(ratio "$ours" "$theirs")"
