#!/usr/bin/env bash
# Peak memory of the service for "/QMAttachedVerify" (grade 2, then grade 1) of a 100 MiB
# attached package, over the size of its reply; the anchor is the reply size itself, so the
# ratio says how many reply-sized copies the service held at its peak. A fresh service per
# grade, so each peak (VmHWM) is that request's. The package is made by `openssl cms -sign`
# with a signer under a root imported into ROOT, over letters and digits only, so the reply's
# "PlainText" is the content itself.
#   bench/rows/60-verify-memory.sh [BUILD_DIR] [MiB]     (defaults: build, 100)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
mib=${2:-100}

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
    -subj "/CN=Bench Root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout user.key -out user.csr -subj "/CN=Bench User" \
    2>/dev/null
openssl x509 -req -in user.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
    -out user.pem 2>/dev/null
"$build/quilmark-certs" import ROOT root.pem >/dev/null

head -c $((mib * 1048576 * 4 / 5)) /dev/urandom | base64 -w0 | tr -d '+/=' > content
truncate -s $((mib * 1048576)) content
openssl cms -sign -binary -nodetach -noattr -md sha256 -signer user.pem -inkey user.key \
    -in content -outform DER -out package.der
{
    printf 'signedMsg='
    base64 -w0 package.der | tr '+/' '-_' | sed 's/=/%3D/g'
} > body.base

peak_mib() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$service/status"; }

for grade in 2 1; do
    { printf 'PortGrade=%s&' "$grade"; cat body.base; } > body
    start_service
    curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
        -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @body \
        -o reply "https://127.0.0.1:$port/QMAttachedVerify"
    grep -q '"errorCode":"0"' reply || { echo "grade $grade: $(head -c 200 reply)" >&2; exit 1; }
    peak=$(peak_mib)
    stop_service
    reply_mib=$(awk -v b="$(stat -c %s reply)" 'BEGIN { printf "%.0f", b / 1048576 }')
    row "Peak memory, ${mib} MiB attached package, grade $grade (MiB)" "$peak" \
        "$reply_mib (reply)" "$(ratio "$peak" "$reply_mib")"
done
