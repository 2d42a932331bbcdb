#!/usr/bin/env bash
# Requests per second with 8 concurrent clients (a fresh TLS connection per request) against
# nginx (same certificate and TLS versions); and a page's wall round trip while 16 idle
# connections are held, against the same round trip with none held. BENCH_ROUNDS rounds, the
# two sides in turn; both servers unpinned (the row is about waiting, not CPU).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
load="$build/bench/bench_http_load"
start_service
if start_nginx; then
    ours="" theirs=""
    for _ in $(seq 1 "$rounds"); do
        ours+=" $("$load" concurrent "$port" 8 2 /PortRight)"
        theirs+=" $("$load" concurrent "$nport" 8 2 /PortRight)"
    done
    row_of "requests per second, 8 concurrent clients (wall)" 0 "$ours" "$theirs" "nginx, TLS 1.3"
else
    row "requests per second, 8 concurrent clients" "" "skipped: nginx missing (apt-get install nginx-light)" ""
fi
free="" held=""
for _ in $(seq 1 "$rounds"); do
    held+=" $("$load" idle "$port" 16 50 /PortRight)"
    free+=" $("$load" roundtrip "$port" 50 GET /PortRight)"
done
row_of "page round trip with 16 idle connections held, wall ms" 3 "$held" "$free" "none held"
