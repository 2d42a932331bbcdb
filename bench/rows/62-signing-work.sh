#!/usr/bin/env bash
# The service's CPU time per "/QMDetachedSign" (grade 2, RSA-2048, SHA-256, list cached) beyond
# its CPU time per "/PortRight" (the same TLS connection, request and reply without work), from
# the process's user and system time over COUNT requests of each; against one RSA-2048
# signature with a key already loaded, measured in process in the same run (goal: the work at
# most 0.6 ms). A second row: the grade-2 signing path alone, in process (bench_signing_path),
# against the same anchor.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
count=${2:-300}

import_bench_signer
start_service
base="https://127.0.0.1:$port"
curl_get() { curl -sS --cacert "$work/cert/serverroot.pem" "$@"; }
curl_get "$base/QMSetCertsListInfoCache?IsStore=true" >/dev/null
curl_get "$base/QMGetCertsListInfo?CertStore=MY" >/dev/null

# The service's CPU seconds so far (user + system).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$service/stat"; }

# CPU milliseconds of the service per request of one URL over COUNT requests.
cpu_ms() {
    local url=$1 config="$work/curl.config"
    : > "$config"
    for _ in $(seq 1 "$count"); do printf 'url = "%s"\n' "$url" >> "$config"; done
    curl_get "$url" > /dev/null
    local c0 c1
    c0=$(cpu)
    curl_get -K "$config" > "$work/replies"
    c1=$(cpu)
    python3 -c "import sys; print((float(sys.argv[2]) - float(sys.argv[1])) * 1000 / int(sys.argv[3]))" "$c0" "$c1" "$count"
}

text=$(head -c 3000 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | head -c 1000)
sign=$(cpu_ms "$base/QMDetachedSign?PortGrade=2&PlainText=$text&CertIndex=0&DigestArithmetic=2.16.840.1.101.3.4.2.1")
signed=$(grep -o '"errorCode":"0","signedData":"' "$work/replies" | wc -l)
[ "$signed" -eq "$count" ] || { echo "only $signed of $count signatures succeeded" >&2; exit 1; }
port_ms=$(cpu_ms "$base/PortRight")
anchor=$("$build/bench/bench_store_fill" --sign-anchor 500)
path_ms=$("$build/bench/bench_signing_path" 500)
work_ms=$(python3 -c "import sys; print(f'{float(sys.argv[1]) - float(sys.argv[2]):.3f}')" "$sign" "$port_ms")
row "signing CPU ms beyond /PortRight (sign $(printf '%.2f' "$sign"), PortRight $(printf '%.2f' "$port_ms"))" "$work_ms" "$anchor (one RSA-2048 signature, key loaded)" "$(ratio "$work_ms" "$anchor")"
row "grade-2 signing path in process ms (store, key, hash, signature, SignedData, Base64)" "$path_ms" "$anchor (one RSA-2048 signature, key loaded)" "$(ratio "$path_ms" "$anchor")"
