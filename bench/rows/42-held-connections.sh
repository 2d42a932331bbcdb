#!/usr/bin/env bash
# A page's round trip while 64 idle connections are held (each a TCP connection that sends
# nothing, as a stray program leaves it), against the same round trip with none held, in the
# same run.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
load="$build/bench/bench_http_load"
start_service
free=$("$load" roundtrip "$port" 50 GET /PortRight)
held=$("$load" idle "$port" 64 50 /PortRight)
row "page round trip with 64 idle connections held (ms)" "$held" "$free (none held)" "$(ratio "$held" "$free")"
