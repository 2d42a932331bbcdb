#!/usr/bin/env bash
# "/QMDetachedSign" (grade 2, RSA-2048, SHA-256) and "/QMGetCertsListInfo" for MY (the signer
# alone listed) with 1, 100 and 1,000 other certificates in MY (no keys, made in process by
# bench_store_fill), one running service, the file changed under it between the steps. Prints
# one line per step: "others sign_ms list_ms sign_cpu_ms list_cpu_ms": the wall-clock mean over
# COUNT requests each (one TLS connection per request, one curl process per loop, after one
# request that warms up) and the service's own CPU time per request (user + system), which
# other work on the machine does not disturb.
#   bench/store_scaling.sh [BUILD_DIR] [COUNT]     (defaults: build, 100)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_prepare "${1:-}"
count=${2:-200}

import_bench_signer
store="$XDG_DATA_HOME/orvex-quilmark/certstore/stores/MY/certificates"

start_service
base="https://127.0.0.1:$port"
curl_get() { curl -sS --cacert "$work/cert/serverroot.pem" "$@"; }
curl_get "$base/QMSetCertsListInfoCache?IsStore=true" >/dev/null

# The service's CPU seconds so far (user + system).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$service/stat"; }

# Mean wall-clock and service CPU milliseconds of COUNT requests of one URL, one curl process
# running them all.
loop_ms() {
    local url=$1 config="$work/curl.config"
    : > "$config"
    for _ in $(seq 1 "$count"); do printf 'url = "%s"\n' "$url" >> "$config"; done
    curl_get "$url" > "$work/warm"
    local t0 t1 c0 c1
    c0=$(cpu)
    t0=$(now)
    curl_get -K "$config" > "$work/replies"
    t1=$(now)
    c1=$(cpu)
    python3 -c "import sys; a = [float(x) for x in sys.argv[1:5]]; n = int(sys.argv[5]); print(f'{(a[1] - a[0]) * 1000 / n:.2f} {(a[3] - a[2]) * 1000 / n:.3f}')" "$t0" "$t1" "$c0" "$c1" "$count"
}

text=$(head -c 3000 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | head -c 1000)
have=0
for others in 1 100 1000; do
    "$build/bench/bench_store_fill" "$store" $((others - have))
    have=$others
    list_url="$base/QMGetCertsListInfo?CertStore=MY"
    [ "$(curl_get "$list_url" | grep -o '"certDN"' | wc -l)" -eq 1 ] || { echo "the list is not the signer alone" >&2; exit 1; }
    read -r list list_cpu < <(loop_ms "$list_url")
    read -r sign sign_cpu < <(loop_ms "$base/QMDetachedSign?PortGrade=2&PlainText=$text&CertIndex=0&DigestArithmetic=2.16.840.1.101.3.4.2.1")
    signed=$(grep -o '"errorCode":"0","signedData":"' "$work/replies" | wc -l)
    [ "$signed" -eq "$count" ] || { echo "only $signed of $count signatures succeeded" >&2; exit 1; }
    echo "$others $sign $list $sign_cpu $list_cpu"
done
