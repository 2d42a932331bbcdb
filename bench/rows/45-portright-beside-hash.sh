#!/usr/bin/env bash
# "/PortRight" round trips (fresh TLS connection each) while another client has the service
# digest a 1 GiB file with SM3 ("/QMBigFileHash"), against the same round trips with nothing
# else running, in the same run (goal: at most 2). The file is random octets in the page cache;
# the row says so when the digest ended before the timed requests did.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
hasher=""
# The file is the user's, outside the service's own folders (a page never reaches those).
files=$(mktemp -d)
trap '[ -n "$hasher" ] && kill "$hasher" 2>/dev/null; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work" "$files"' EXIT
load="$build/bench/bench_http_load"
count=${BENCH_PORTRIGHT_COUNT:-60}
start_service
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$files/big.bin"
cat "$files/big.bin" > /dev/null

alone=$("$load" roundtrip "$port" "$count" GET /PortRight)

read_so_far() { awk '$1 == "rchar:" { print $2 }' "/proc/$service/io"; }
before=$(read_so_far)
curl -s --cacert "$work/cert/serverroot.pem" "https://127.0.0.1:$port/QMBigFileHash" \
    --data-urlencode "FilePathName=$files/big.bin" -d DigestArithmetic=SM3 > "$work/hash.out" &
hasher=$!
# Timed only once the service is reading the file.
while [ "$(read_so_far)" -lt $((before + 32 * 1024 * 1024)) ]; do
    kill -0 "$hasher" 2>/dev/null || break
    sleep 0.01
done
beside=$("$load" roundtrip "$port" "$count" GET /PortRight)
note=""
kill -0 "$hasher" 2>/dev/null || note=" (the digest ended first)"
wait "$hasher"
hasher=""
grep -q '"errorCode":"0"' "$work/hash.out" || { echo "the digest failed: $(cat "$work/hash.out")" >&2; exit 1; }
row "/PortRight round trip while a 1 GiB SM3 file digest runs (ms)$note" "$beside" "$alone (alone)" "$(ratio "$beside" "$alone")"
