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
    interleaved '"$load" concurrent "$port" 8 2 /PortRight' '"$load" concurrent "$nport" 8 2 /PortRight'
    row_of "requests per second, 8 concurrent clients (wall)" 0 "$first" "$second" "nginx, TLS 1.3"
else
    row "requests per second, 8 concurrent clients" "" "skipped: nginx missing (apt-get install nginx-light)" ""
fi
interleaved '"$load" idle "$port" 16 50 /PortRight' '"$load" roundtrip "$port" 50 GET /PortRight'
row_of "page round trip with 16 idle connections held, wall ms" 3 "$first" "$second" "none held"
