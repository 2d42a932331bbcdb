#!/usr/bin/env bash
# Peak memory of the service (VmHWM, a fresh process per request) for one 32 MiB parameter (or
# the size given) sent to an enrolment path, "/QMGetX509CertInfo" of family 4, which converts it
# to an OLE string in the ANSI code page for the enrolment library; the anchor is the same
# parameter sent to an extension path of family 6, "/QMCallDLLFuncParameterZero", which the front
# end parses and the operation refuses at once (no library loaded). Once with the reference
# enrolment library beside the program (its own copies count too), once without it (the bridge
# still converts the parameter, then finds no library): the second row's ratio is what the
# enrolment path holds beyond the front end, in parameters (aim: at most 3).
#   bench/rows/66-enrol-parameter-memory.sh [BUILD_DIR] [MiB]     (defaults: build, 32)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
mib=${2:-32}

peak_mib() { awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$service/status"; }

# Letters only: the same octets in every ANSI code page, and nothing to percent-decode.
head -c $((mib * 1048576)) /dev/zero | tr '\0' 'A' > "$work/value"

peak_for() {
    local path=$1 name=$2
    { printf '%s=' "$name"; cat "$work/value"; } > "$work/body"
    rm -rf "$work/data"  # a fresh log: start_service waits for this service's own line
    start_service
    curl -sS -o "$work/reply" --cacert "$work/cert/serverroot.pem" -H 'Expect:' \
        -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$work/body" \
        "https://127.0.0.1:$port$path"
    grep -q '"' "$work/reply" || { echo "$path: no reply" >&2; exit 1; }
    peak_mib
    stop_service
}

extension=$(peak_for /QMCallDLLFuncParameterZero dllFuncName)
alone=$(peak_for /QMGetX509CertInfo X509Cert)
ln -s "$build/x86" "$work/x86"
withLibrary=$(peak_for /QMGetX509CertInfo X509Cert)
beyond=$(python3 -c "print(f'{($alone - $extension) / $mib:.2f}')")
row "Peak memory, one ${mib} MiB parameter, /QMGetX509CertInfo with the reference library (MiB)" \
    "$withLibrary" "$extension (/QMCallDLLFuncParameterZero)" "$(ratio "$withLibrary" "$extension")"
row "Peak memory, the same without a library (MiB; beyond the anchor, in parameters)" \
    "$alone ($beyond)" "$extension (/QMCallDLLFuncParameterZero); 3.00 (aim)" \
    "$(ratio "$beyond" 3)"
