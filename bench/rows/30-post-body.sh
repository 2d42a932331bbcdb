#!/usr/bin/env bash
# POST bodies of 1, 10 and 100 MiB: the time per MiB of "/PortRight" (the front end alone)
# against the same bytes sent by `openssl s_client` to `openssl s_server`; and the service's
# peak memory (VmHWM, a fresh process per size) over the body size for "/QMBase64Encode", whose
# reply is 4/3 of the body, against the aim of at most 3 times the request.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

for mib in 1 10 100; do
    body="$work/body"
    { printf 'PlainText='; head -c $((mib * 1048576 - 10)) /dev/zero | tr '\0' 'a'; } > "$body"
    size=$((mib * 1048576))

    rm -rf "$work/data"
    start_service
    seconds=$(curl -sS -o /dev/null -w '%{time_total}' --cacert "$work/cert/serverroot.pem" \
        --data-binary @"$body" "https://127.0.0.1:$port/PortRight")
    stop_service

    { printf 'POST /PortRight HTTP/1.1\r\nContent-Length: %d\r\n\r\n' "$size"; cat "$body"; } > "$work/request"
    aport=$(free_port)
    openssl s_server -quiet -naccept 1 -accept "127.0.0.1:$aport" -cert "$work/cert/127cert.pem" \
        -key "$work/cert/127key.pem" -pass pass:40719352 > /dev/null 2>&1 &
    anchor=$!
    for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$aport") 2>/dev/null && break; sleep 0.05; done
    a0=$(now)
    openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$aport" < "$work/request" > /dev/null 2>&1 || true
    wait "$anchor" 2>/dev/null || true
    a1=$(now)
    ours=$(python3 -c "print(f'{$seconds * 1000 / $mib:.2f}')")
    theirs=$(python3 -c "print(f'{($a1 - $a0) * 1000 / $mib:.2f}')")
    row "POST $mib MiB to /PortRight (ms per MiB)" "$ours" "$theirs (s_client to s_server)" "$(ratio "$ours" "$theirs")"

    rm -rf "$work/data"
    start_service
    curl -sS -o /dev/null --cacert "$work/cert/serverroot.pem" --data-binary @"$body" \
        "https://127.0.0.1:$port/QMBase64Encode"
    peak=$(peak_kib "$service")
    stop_service
    times=$(python3 -c "print(f'{$peak * 1024 / $size:.2f}')")
    row "peak memory / request, $mib MiB to /QMBase64Encode" "$times" "3.00 (aim)" "$(ratio "$times" 3)"
done
