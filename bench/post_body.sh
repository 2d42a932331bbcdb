#!/usr/bin/env bash
# Posts bodies of 1, 10 and 100 MiB to "/PortRight" of the real service and prints, per size,
# the time per MiB and the program's peak memory (VmHWM) as a multiple of the body size.
# Anchor, measured in the same run: the same bytes sent over TLS by `openssl s_client` to
# `openssl s_server`, which only reads and drops them. curl is told not to send
# "Expect: 100-continue" (browsers never do): the service answers no interim reply.
#   bench/post_body.sh [BUILD_DIR]     (default: build)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_prepare "${1:-}"

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

printf '%-8s %14s %14s %10s %12s %18s\n' "body" "service ms/MiB" "anchor ms/MiB" "peak MiB" "peak / body" "(peak-idle) / body"
for mib in 1 10 100; do
    body="$work/body"
    { printf 'Data='; head -c $((mib * 1048576 - 5)) /dev/zero | tr '\0' 'a'; } > "$body"

    rm -rf "$work/data"  # a fresh profile for each size
    start_service
    idle=$(peak_kib "$service")
    seconds=$(curl -sS -o /dev/null -w '%{time_total}' --cacert "$work/cert/serverroot.pem" \
        -H 'Expect:' -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$body" \
        "https://127.0.0.1:$port/PortRight")
    peak=$(peak_kib "$service")
    stop_service

    # Anchor: the same bytes, as an HTTP request, through OpenSSL's own client and server.
    { printf 'POST /PortRight HTTP/1.1\r\nContent-Length: %d\r\n\r\n' $((mib * 1048576)); cat "$body"; } > "$work/request"
    aport=$(free_port)
    openssl s_server -quiet -naccept 1 -accept "127.0.0.1:$aport" -cert "$work/cert/127cert.pem" \
        -key "$work/cert/127key.pem" -pass pass:40719352 > /dev/null 2>&1 &
    anchor=$!
    sleep 0.3
    a0=$(date +%s.%N)
    openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$aport" < "$work/request" > /dev/null 2>&1 || true
    wait "$anchor" 2>/dev/null || true
    a1=$(date +%s.%N)

    awk -v mib="$mib" -v s="$seconds" -v a0="$a0" -v a1="$a1" -v idle="$idle" -v peak="$peak" 'BEGIN {
        printf "%-8s %14.2f %14.2f %10.1f %12.2f %18.2f\n", mib " MiB", s * 1000 / mib,
            (a1 - a0) * 1000 / mib, peak / 1024, peak / 1024 / mib, (peak - idle) / 1024 / mib
    }'
done
