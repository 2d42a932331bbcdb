#!/usr/bin/env bash
# "/PortRight" round trips, each over a fresh TLS connection, against nginx (Debian's package,
# started here on loopback with the same certificate) answering the same body.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
load="$build/bench/bench_http_load"
start_service
ours=$("$load" roundtrip "$port" 300 GET /PortRight)
if start_nginx; then
    theirs=$("$load" roundtrip "$nport" 300 GET /PortRight)
    row "/PortRight round trip, fresh TLS connection (ms)" "$ours" "$theirs (nginx)" "$(ratio "$ours" "$theirs")"
else
    row "/PortRight round trip, fresh TLS connection (ms)" "$ours" "skipped: nginx missing (apt-get install nginx-light)" ""
fi
