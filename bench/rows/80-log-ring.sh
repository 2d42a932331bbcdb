#!/usr/bin/env bash
# "/PortRight" requests per second with a full log ring (100 files), against the same service
# with an empty ring (file 0 alone) in the same run (goal: no difference).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
count=${2:-300}
logs="$XDG_DATA_HOME/orvex-quilmark/Local/Temp"

# The service's CPU seconds so far (user + system).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$service/stat"; }

# Requests per second and the service's CPU ms per request over COUNT "/PortRight".
rate() {
    local url="https://127.0.0.1:$port/PortRight" config="$work/curl.config"
    : > "$config"
    for _ in $(seq 1 "$count"); do printf 'url = "%s"\n' "$url" >> "$config"; done
    curl -sS --cacert "$work/cert/serverroot.pem" "$url" > /dev/null
    local t0 t1 c0 c1
    c0=$(cpu)
    t0=$(now)
    curl -sS --cacert "$work/cert/serverroot.pem" -K "$config" > /dev/null
    t1=$(now)
    c1=$(cpu)
    python3 -c "import sys; a = [float(x) for x in sys.argv[1:5]]; n = int(sys.argv[5]); print(f'{n / (a[1] - a[0]):.1f} {(a[3] - a[2]) * 1000 / n:.3f}')" "$t0" "$t1" "$c0" "$c1" "$count"
}

start_service
read -r empty empty_cpu < <(rate)
stop_service
# A full ring: files 1 to 99 written before file 0, so the service goes on in file 0.
for i in $(seq 1 99); do
    printf 'old\r\n' > "$logs/OrvexQuilmarkCNGLog$i"
    touch -d "2 days ago" "$logs/OrvexQuilmarkCNGLog$i"
done
start_service
read -r full full_cpu < <(rate)
stop_service
[ "$(ls "$logs" | wc -l)" -eq 100 ] || { echo "the ring does not hold 100 files" >&2; exit 1; }
row "/PortRight service CPU ms per request, full log ring (100 files)" "$full_cpu" "$empty_cpu (empty ring)" "$(ratio "$full_cpu" "$empty_cpu")"
row "/PortRight requests/s, full log ring (100 files)" "$full" "$empty (empty ring)" "$(ratio "$full" "$empty")"
