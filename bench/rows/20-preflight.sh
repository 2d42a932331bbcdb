#!/usr/bin/env bash
# The private-network preflight (OPTIONS, answered at its blank line) over a fresh TLS
# connection, against nginx answering the same request with a static body.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
load="$build/bench/bench_http_load"
header="Access-Control-Request-Private-Network: true"
start_service
ours=$("$load" roundtrip "$port" 300 OPTIONS /QMDetachedSign "$header")
if start_nginx; then
    theirs=$("$load" roundtrip "$nport" 300 OPTIONS /QMDetachedSign "$header")
    row "preflight round trip (ms)" "$ours" "$theirs (nginx)" "$(ratio "$ours" "$theirs")"
else
    row "preflight round trip (ms)" "$ours" "skipped: nginx missing (apt-get install nginx-light)" ""
fi
