#!/usr/bin/env bash
# Times "/QMBigFileHash" of the real service with SHA256 and SM3 over a 1 GiB file and, as the
# anchor measured in the same run on the same file, `openssl dgst -sha256` / `-sm3`. The file is
# made in a temporary folder outside the service's own folders, which a page may not name (random
# octets), read once beforehand so that both sides find it in the page cache (warm for both), and
# removed at the end. BENCH_ROUNDS rounds, the service and
# openssl in turn, both pinned to the processor BENCH_CPU. Prints bench/table.sh lines: per
# digest the CPU seconds (user + system of the service for the request, of the openssl process)
# and the wall seconds, each as "min / median" with the ratio service / openssl round by round.
# Fails when a digest differs from OpenSSL's.
#   bench/big_file_hash.sh [BUILD_DIR] [MiB]     (defaults: build, 1024)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_prepare "${1:-}"
mib=${2:-1024}
# The file is the user's, outside the service's own folders (a page never reaches those).
files=$(mktemp -d)
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work" "$files"' EXIT
start_service pinned

file="$files/big.bin"
head -c $((mib * 1048576)) /dev/urandom > "$file"
cat "$file" > /dev/null

# The web-safe Base64 of the hexadecimal digest that `openssl dgst -r` prints first.
web_safe() { python3 -c 'import base64,sys; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode().replace("+","-").replace("/","_"))' "$1"; }

for pair in "SHA256 -sha256" "SM3 -sm3"; do
    set -- $pair
    name=$1 option=$2
    ours_cpu="" ours_wall="" theirs_cpu="" theirs_wall=""
    for _ in $(seq 1 "$rounds"); do
        read -r cpu _ wall < <(measured -o "$work/digest" "${on_bench_cpu[@]}" openssl dgst "$option" -r "$file")
        theirs_cpu+=" $cpu" theirs_wall+=" $wall"
        hex=$(cut -d' ' -f1 "$work/digest")

        c0=$(cpu_of "$service")
        s0=$(now)
        reply=$(curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
            --data-urlencode "FilePathName=$file" --data-urlencode "DigestArithmetic=$name" \
            "https://127.0.0.1:$port/QMBigFileHash")
        s1=$(now)
        c1=$(cpu_of "$service")
        ours_cpu+=" $(difference "$c0" "$c1")" ours_wall+=" $(difference "$s0" "$s1")"

        expected="[{\"errorCode\":\"0\",\"hashData\":\"$(web_safe "$hex")\"}]"
        [ "$reply" = "$expected" ] || { echo "$name: service answered $reply, expected $expected" >&2; exit 1; }
    done
    row_of "/QMBigFileHash $name over $mib MiB, warm, CPU s" 2 "$ours_cpu" "$theirs_cpu" "openssl dgst $option"
    row_of "/QMBigFileHash $name over $mib MiB, warm, wall s" 2 "$ours_wall" "$theirs_wall" "openssl dgst $option"
done
