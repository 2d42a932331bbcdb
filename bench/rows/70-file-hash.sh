#!/usr/bin/env bash
# "/QMBigFileHash" over one 1 GiB file (in the page cache) with SHA256 and SM3, against
# `openssl dgst` on the same file in the same run (bench/big_file_hash.sh; goal: at most 1.05).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
out=$(bash "$(dirname "$0")/../big_file_hash.sh" "$build" "${BENCH_HASH_MIB:-1024}")
mib=$(sed -n 's/^file: \([0-9]*\) MiB/\1/p' <<<"$out")
for name in SHA256 SM3; do
    read -r _ service openssl _ _ _ < <(awk -v n="$name" '$1 == n' <<<"$out")
    row "/QMBigFileHash $name s over $mib MiB" "$service" "$openssl (openssl dgst)" "$(ratio "$service" "$openssl")"
done
