#!/usr/bin/env bash
# The private-network preflight (OPTIONS, answered at its blank line) over a fresh TLS
# connection, against nginx answering the same request with a static body (roundtrip_rows).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
roundtrip_rows "preflight" 300 OPTIONS /QMDetachedSign "Access-Control-Request-Private-Network: true"
