#!/usr/bin/env bash
# "/QMAttachedVerify" of a 100 MiB attached package, grade 2 and grade 1, against
# `openssl cms -verify` of the same package (DER, from a file) with the same root, in the same
# run: the CPU seconds (goal: grade 2 at most 1.2 times) and the peak resident memory (goal:
# grade 2 at most 1.5 times, grade 1 at most 2 times) of a fresh service per request (its
# VmHWM) against those of the openssl process. The service and openssl run on one processor
# (BENCH_CPU); BENCH_ROUNDS rounds, grade 2, grade 1 and openssl in turn. The package is made by
# `openssl cms -sign` with a signer under a root imported into ROOT, over letters and digits
# only, so the reply's "PlainText" is the content itself.
#   bench/rows/64-attached-verify.sh [BUILD_DIR] [MiB]     (defaults: build, 100)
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
for grade in 2 1; do
    {
        printf 'PortGrade=%s&signedMsg=' "$grade"
        base64 -w0 package.der | tr '+/' '-_' | sed 's/=/%3D/g'
    } > "body$grade"
done

# One request to a fresh pinned service; sets v_cpu (CPU seconds of the service for it) and
# v_peak (its peak memory in MiB).
verify() {
    start_service pinned
    local c0 c1
    c0=$(cpu_of "$service")
    curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
        -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"body$1" \
        -o reply "https://127.0.0.1:$port/QMAttachedVerify"
    c1=$(cpu_of "$service")
    grep -q '"errorCode":"0"' reply || { echo "grade $1: $(head -c 200 reply)" >&2; exit 1; }
    v_cpu=$(difference "$c0" "$c1")
    v_peak=$(($(peak_kib_of "$service") / 1024))
    stop_service
}

cpu2="" cpu1="" peak2="" peak1="" anchor_cpu="" anchor_peak=""
for _ in $(seq 1 "$rounds"); do
    verify 2
    cpu2+=" $v_cpu" peak2+=" $v_peak"
    verify 1
    cpu1+=" $v_cpu" peak1+=" $v_peak"
    read -r cpu peak _ < <(measured "${on_bench_cpu[@]}" openssl cms -verify -binary -inform DER \
        -in package.der -CAfile root.pem -out /dev/null 2>anchor.err) ||
        { cat anchor.err >&2; exit 1; }
    anchor_cpu+=" $cpu" anchor_peak+=" $((peak / 1024))"
done
label="openssl cms -verify"
row_of "Attached verify, $mib MiB, grade 2, CPU s" 2 "$cpu2" "$anchor_cpu" "$label"
row_of "Attached verify, $mib MiB, grade 1, CPU s" 2 "$cpu1" "$anchor_cpu" "$label"
row_of "Attached verify, $mib MiB, grade 2, peak memory MiB" 0 "$peak2" "$anchor_peak" "$label"
row_of "Attached verify, $mib MiB, grade 1, peak memory MiB" 0 "$peak1" "$anchor_peak" "$label"
