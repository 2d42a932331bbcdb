#!/usr/bin/env bash
# Requests per second with 8 concurrent clients (a fresh TLS connection per request) against
# nginx; and a page's round trip while 16 idle connections are held, against the same round
# trip with none held, in the same run.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
load="$build/bench/bench_http_load"
start_service
ours=$("$load" concurrent "$port" 8 5 /PortRight)
if start_nginx; then
    theirs=$("$load" concurrent "$nport" 8 5 /PortRight)
    row "requests per second, 8 concurrent clients" "$ours" "$theirs (nginx)" "$(ratio "$ours" "$theirs")"
else
    row "requests per second, 8 concurrent clients" "$ours" "skipped: nginx missing (apt-get install nginx-light)" ""
fi
free=$("$load" roundtrip "$port" 50 GET /PortRight)
held=$("$load" idle "$port" 16 50 /PortRight)
row "page round trip with 16 idle connections held (ms)" "$held" "$free (none held)" "$(ratio "$held" "$free")"
