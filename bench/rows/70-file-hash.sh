#!/usr/bin/env bash
# "/QMBigFileHash" over one 1 GiB file (in the page cache for both sides) with SHA256 and SM3,
# against `openssl dgst` on the same file in the same run, as CPU and as wall seconds
# (bench/big_file_hash.sh; goal: at most 1.05 in CPU). BENCH_HASH_MIB changes the size.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
bash "$(dirname "$0")/../big_file_hash.sh" "$build" "${BENCH_HASH_MIB:-1024}"
