#!/usr/bin/env bash
# Peak memory of the service (VmHWM, a fresh process per request) for one 32 MiB parameter (or
# the size given) sent to an enrolment path, "/QMGetX509CertInfo" of family 4, which hands it to
# the reference enrolment library as an OLE string in the ANSI code page; the anchor is the same
# parameter sent to an extension path of family 6, "/QMCallDLLFuncParameterZero", which the front
# end parses and the operation refuses at once (no library loaded). The second row gives the
# enrolment path's peak over the parameter's size (aim: at most 3).
#   bench/rows/64-enrol-parameter-memory.sh [BUILD_DIR] [MiB]     (defaults: build, 32)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
mib=${2:-32}
ln -s "$build/x86" "$work/x86"

peak_mib() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$service/status"; }

# Letters only: the same octets in every ANSI code page, and nothing to percent-decode.
head -c $((mib * 1048576)) /dev/zero | tr '\0' 'A' > "$work/value"

peak_for() {
    local path=$1 name=$2
    { printf '%s=' "$name"; cat "$work/value"; } > "$work/body"
    start_service
    curl -sS -o "$work/reply" --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
        -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$work/body" \
        "https://127.0.0.1:$port$path"
    peak_mib
    stop_service
}

enrol=$(peak_for /QMGetX509CertInfo X509Cert)
grep -q '"errorCode"' "$work/reply" || { echo "no reply: $(head -c 200 "$work/reply")" >&2; exit 1; }
extension=$(peak_for /QMCallDLLFuncParameterZero dllFuncName)
row "Peak memory, one ${mib} MiB parameter, /QMGetX509CertInfo (MiB)" "$enrol" \
    "$extension (/QMCallDLLFuncParameterZero)" "$(ratio "$enrol" "$extension")"
row "Peak memory over the parameter, /QMGetX509CertInfo" "$(ratio "$enrol" "$mib")" "3.00 (aim)" \
    "$(ratio "$(ratio "$enrol" "$mib")" 3)"
