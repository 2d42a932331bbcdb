#!/usr/bin/env bash
# The account look-up made before each TLS handshake, in process, against a loopback
# connect + accept + close in the same run; with no other and with 2000 other TCP sockets held.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=${1:-build}
while read -r others diagnostics table accept; do
    row "peer account look-up, $others more sockets held (us)" "$diagnostics" \
        "$accept (connect+accept+close)" "$(ratio "$diagnostics" "$accept")"
    row "the same through /proc/net/tcp, the fall-back (us)" "$table" \
        "$accept (connect+accept+close)" "$(ratio "$table" "$accept")"
done < <("$build/bench/bench_peer_lookup" 2000 2000 |
    sed -n 's/^peer lookup with \([0-9]*\) other sockets: diagnostics \([0-9.]*\) us, \/proc\/net\/tcp \([0-9.]*\) us, connect+accept+close \([0-9.]*\) us$/\1 \2 \3 \4/p')
