#!/usr/bin/env bash
# Times "/QMBigFileHash" of the real service with SHA256 and SM3 over a 1 GiB file and, as the
# anchor measured in the same run on the same file, `openssl dgst -sha256` / `-sm3`. The file is
# made in a temporary folder (random octets), read once beforehand so that both sides find it in
# the page cache, and removed at the end. Each side's digest is also compared with the other's.
#   bench/big_file_hash.sh [BUILD_DIR] [MiB]     (defaults: build, 1024)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_prepare "${1:-}"
mib=${2:-1024}
start_service

file="$work/big.bin"
head -c $((mib * 1048576)) /dev/urandom > "$file"
cat "$file" > /dev/null

# The web-safe Base64 of the hexadecimal digest that `openssl dgst -r` prints first.
web_safe() { python3 -c 'import base64,sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode().replace("+","-").replace("/","_"))' "$1"; }

printf 'file: %d MiB\n' "$mib"
printf '%-8s %12s %12s %14s %14s %8s\n' "digest" "service s" "openssl s" "service MiB/s" "openssl MiB/s" "ratio"
for pair in "SHA256 -sha256" "SM3 -sm3"; do
    set -- $pair
    name=$1 option=$2

    a0=$(now)
    hex=$(openssl dgst "$option" -r "$file" | cut -d' ' -f1)
    a1=$(now)

    s0=$(now)
    reply=$(curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
        --data-urlencode "FilePathName=$file" --data-urlencode "DigestArithmetic=$name" \
        "https://127.0.0.1:$port/QMBigFileHash")
    s1=$(now)

    expected="[{\"errorCode\":\"0\",\"hashData\":\"$(web_safe "$hex")\"}]"
    [ "$reply" = "$expected" ] || { echo "$name: service answered $reply, expected $expected" >&2; exit 1; }

    awk -v n="$name" -v mib="$mib" -v a0="$a0" -v a1="$a1" -v s0="$s0" -v s1="$s1" 'BEGIN {
        a = a1 - a0; s = s1 - s0
        printf "%-8s %12.2f %12.2f %14.1f %14.1f %8.2f\n", n, s, a, mib / s, mib / a, s / a
    }'
done
echo "ratio: service time / openssl time (1.00 = as fast as openssl dgst)"
