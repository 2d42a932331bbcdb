#!/usr/bin/env bash
# "/PortRight" requests per second with a full log ring (100 files), against the same service
# with an empty ring (file 0 alone) in the same run (goal: no difference).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
count=${2:-300}
logs="$XDG_DATA_HOME/orvex-quilmark/Local/Temp"

rate() {
    local url="https://127.0.0.1:$port/PortRight" config="$work/curl.config"
    : > "$config"
    for _ in $(seq 1 "$count"); do printf 'url = "%s"\n' "$url" >> "$config"; done
    curl -sS --cacert "$work/cert/serverroot.pem" "$url" > /dev/null
    local t0 t1
    t0=$(now)
    curl -sS --cacert "$work/cert/serverroot.pem" -K "$config" > /dev/null
    t1=$(now)
    python3 -c "import sys; print(f'{int(sys.argv[3]) / (float(sys.argv[2]) - float(sys.argv[1])):.1f}')" "$t0" "$t1" "$count"
}

start_service
empty=$(rate)
stop_service
# A full ring: files 1 to 99 written before file 0, so the service goes on in file 0.
for i in $(seq 1 99); do
    printf 'old\r\n' > "$logs/OrvexQuilmarkCNGLog$i"
    touch -d "2 days ago" "$logs/OrvexQuilmarkCNGLog$i"
done
start_service
full=$(rate)
stop_service
[ "$(ls "$logs" | wc -l)" -eq 100 ] || { echo "the ring does not hold 100 files" >&2; exit 1; }
row "/PortRight requests/s, full log ring (100 files)" "$full" "$empty (empty ring)" "$(ratio "$full" "$empty")"
