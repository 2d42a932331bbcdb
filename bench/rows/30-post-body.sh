#!/usr/bin/env bash
# POST bodies of 1, 10 and 100 MiB: the wall time per MiB of "/PortRight" (the front end alone),
# sent by `openssl s_client`, against the same bytes sent by it to `openssl s_server`
# (BENCH_ROUNDS rounds, the two in turn); and the service's peak memory (VmHWM, a fresh process
# per size) over the body size for "/QMBase64Encode", whose reply is 4/3 of the body, against
# the aim of at most 3 times the request.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

for mib in 1 10 100; do
    body="$work/body"
    { printf 'PlainText='; head -c $((mib * 1048576 - 10)) /dev/zero | tr '\0' 'a'; } > "$body"
    size=$((mib * 1048576))

    { printf 'POST /PortRight HTTP/1.1\r\nContent-Length: %d\r\n\r\n' "$size"; cat "$body"; } > "$work/request"
    ours="" theirs=""
    for _ in $(seq 1 "$rounds"); do
        rm -rf "$work/data"
        start_service
        s0=$(now)
        openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$port" < "$work/request" > /dev/null 2>&1 || true
        s1=$(now)
        stop_service

        aport=$(free_port)
        openssl s_server -quiet -naccept 1 -accept "127.0.0.1:$aport" -cert "$work/cert/127cert.pem" \
            -key "$work/cert/127key.pem" -pass pass:40719352 > /dev/null 2>&1 &
        anchor=$!
        # s_server accepts one connection only: its port is watched until it listens, not probed.
        listening=":$(printf '%04X' "$aport")"
        for _ in $(seq 1 1200); do
            awk -v port="$listening" '$2 ~ port "$" && $4 == "0A" { found = 1 } END { exit !found }' \
                /proc/net/tcp && break
            kill -0 "$anchor" 2>/dev/null || break
            sleep 0.05
        done
        a0=$(now)
        openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$aport" < "$work/request" > /dev/null 2>&1 || true
        wait "$anchor" 2>/dev/null || true
        a1=$(now)
        ours+=" $(python3 -c "print(f'{($s1 - $s0) * 1000 / $mib:.2f}')")"
        theirs+=" $(python3 -c "print(f'{($a1 - $a0) * 1000 / $mib:.2f}')")"
    done
    row_of "POST $mib MiB to /PortRight, wall ms per MiB" 2 "$ours" "$theirs" "s_client to s_server"

    rm -rf "$work/data"
    start_service
    idle=$(peak_kib "$service")
    curl -sS -o /dev/null --cacert "$work/cert/serverroot.pem" --data-binary @"$body" \
        "https://127.0.0.1:$port/QMBase64Encode"
    peak=$(peak_kib "$service")
    stop_service
    times=$(python3 -c "print(f'{$peak * 1024 / $size:.2f}')")
    above=$(python3 -c "print(f'{($peak - $idle) * 1024 / $size:.2f}')")
    row "peak memory / request, $mib MiB to /QMBase64Encode" "$times ($above above idle)" "3.00 (aim)" "$(ratio "$times" 3)"
done
