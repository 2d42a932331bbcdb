#!/usr/bin/env bash
# "/PortRight" round trips, each over a fresh TLS connection, against nginx (Debian's package,
# started here on loopback with the same certificate and TLS versions) answering the same body:
# the server's CPU time per request and the wall time per round trip (roundtrip_rows).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
roundtrip_rows "/PortRight, fresh TLS connection" 300 GET /PortRight
