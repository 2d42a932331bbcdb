#!/usr/bin/env bash
# "/QMDetachedSign" with grade 2, an RSA-2048 key and SHA-256: signatures per second end to end
# against the real service (one TLS connection per request, as the service serves them; curl
# runs the whole loop in one process with the certificate list cached), beside two anchors
# measured in the same run on the same text: `openssl cms -sign -noattr -binary` run once per
# signature (a fresh process each time), and the same curl loop against "/PortRight" (the
# transport alone: TLS handshake, request and reply, no work).
#   bench/sign_bench.sh [BUILD_DIR] [COUNT]     (defaults: build, 200)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_prepare "${1:-}"
count=${2:-200}

import_bench_signer

start_service

# The text: 1000 letters and digits, so it travels in the query string as it is.
text=$(head -c 3000 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | head -c 1000)
printf '%s' "$text" > "$work/text"
base="https://127.0.0.1:$port"
curl_get() { curl -sS --cacert "$work/cert/serverroot.pem" "$@"; }
curl_get "$base/QMSetCertsListInfoCache?IsStore=true" >/dev/null
curl_get "$base/QMGetCertsListInfo?CertStore=MY" | grep -q "Bench" || { echo "no signer listed" >&2; exit 1; }

# One curl process runs the loop; each URL is a new connection.
loop() {
    local url=$1 config="$work/curl.config"
    : > "$config"
    for _ in $(seq 1 "$count"); do printf 'url = "%s"\n' "$url" >> "$config"; done
    local t0 t1
    t0=$(now)
    curl_get -K "$config" > "$work/replies"
    t1=$(now)
    echo "$t0 $t1"
}

read -r s0 s1 < <(loop "$base/QMDetachedSign?PortGrade=2&PlainText=$text&CertIndex=0&DigestArithmetic=2.16.840.1.101.3.4.2.1")
signed=$(grep -o '"errorCode":"0","signedData":"[^"]*"' "$work/replies" | wc -l)
[ "$signed" -eq "$count" ] || { echo "only $signed of $count signatures succeeded" >&2; exit 1; }
# The service's signature of the text verifies as the anchor's would.
grep -o '"signedData":"[^"]*"' "$work/replies" | awk 'NR == 1' | cut -d'"' -f4 | tr -- '-_' '+/' |
    base64 -d > "$work/signed.der"
openssl cms -verify -inform DER -in "$work/signed.der" -content "$work/text" -binary -noverify \
    -out /dev/null 2>/dev/null || { echo "the service's SignedData does not verify" >&2; exit 1; }

read -r p0 p1 < <(loop "$base/PortRight")

a0=$(now)
for _ in $(seq 1 "$count"); do
    openssl cms -sign -binary -noattr -md sha256 -signer "$work/cert.pem" -inkey "$work/key.pem" \
        -in "$work/text" -outform DER -out /dev/null
done
a1=$(now)

awk -v n="$count" -v s0="$s0" -v s1="$s1" -v p0="$p0" -v p1="$p1" -v a0="$a0" -v a1="$a1" 'BEGIN {
    sign = n / (s1 - s0); port = n / (p1 - p0); anchor = n / (a1 - a0)
    printf "%-44s %10s %12s\n", "(" n " each, 1000-octet text)", "per second", "ms each"
    printf "%-44s %10.1f %12.2f\n", "service /QMDetachedSign grade 2 RSA-2048", sign, 1000 / sign
    printf "%-44s %10.1f %12.2f\n", "anchor: openssl cms -sign -noattr (process)", anchor, 1000 / anchor
    printf "%-44s %10.1f %12.2f\n", "anchor: service /PortRight (transport)", port, 1000 / port
    printf "ratio service / openssl cms -sign: %.2f\n", sign / anchor
    printf "signing work in the service beyond the transport: %.2f ms each\n", 1000 / sign - 1000 / port
}'
