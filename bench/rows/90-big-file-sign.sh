#!/usr/bin/env bash
# "/QMBigFileDetachedSign" over a 4 GiB sparse file: the service's peak resident memory (VmHWM)
# after the signatures beside its own peak before them (the idle service, after listing the
# certificate), and the CPU and wall seconds of a signature beside `openssl dgst -sha256` over
# the same file (goal: at most 1.05 in CPU). A sparse file reads the same for both sides (no
# disk). BENCH_ROUNDS rounds, the service and openssl in turn, both pinned to BENCH_CPU. The
# signature is checked by `openssl cms -verify` against the file.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
# The file is the user's, outside the service's own folders (a page never reaches those).
files=$(mktemp -d)
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work" "$files"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -subj "/CN=BenchSigner" -days 2 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/signer.p12" \
    -passout pass:bench
printf 'bench\n' | "$build/quilmark-certs" import-pfx "$work/signer.p12" --password-stdin >/dev/null
start_service pinned

post() {
    local path=$1
    shift
    local args=()
    for pair in "$@"; do args+=(--data-urlencode "$pair"); done
    curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' "${args[@]}" \
        "https://127.0.0.1:$port$path"
}
peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$service/status"; }

file="$files/sparse-4g.bin"
truncate -s 4G "$file"
post /QMSetCertsListInfoCache IsStore=true >/dev/null
listed=$(post /QMGetCertsListInfo CertStore=MY defultDN=CN=BenchSigner)
case $listed in *certDN*) ;; *) echo "the signer is not listed: $listed" >&2; exit 1 ;; esac
idle=$(peak_kib)

ours_cpu="" ours_wall="" theirs_cpu="" theirs_wall=""
for _ in $(seq 1 "$rounds"); do
    c0=$(cpu_of "$service")
    s0=$(now)
    reply=$(post /QMBigFileDetachedSign "FilePathName=$file" CertIndex=0 \
        DigestArithmetic=2.16.840.1.101.3.4.2.1)
    s1=$(now)
    c1=$(cpu_of "$service")
    case $reply in *'"errorCode":"0"'*) ;; *) echo "signing failed: $reply" >&2; exit 1 ;; esac
    ours_cpu+=" $(difference "$c0" "$c1")" ours_wall+=" $(difference "$s0" "$s1")"
    read -r cpu _ wall < <(measured "${on_bench_cpu[@]}" openssl dgst -sha256 "$file")
    theirs_cpu+=" $cpu" theirs_wall+=" $wall"
done
signing=$(peak_kib)
sed 's/.*"signedData":"\([^"]*\)".*/\1/' <<<"$reply" | tr -- '-_' '+/' | base64 -d > "$work/sig.p7s"
openssl cms -verify -binary -inform DER -in "$work/sig.p7s" -content "$file" -noverify \
    -out /dev/null 2>/dev/null || { echo "openssl does not verify the signature" >&2; exit 1; }

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row "Big-file signature, 4 GiB: service peak memory (MiB)" "$(mib "$signing")" \
    "$(mib "$idle") (idle service)" "$(ratio "$signing" "$idle")"
row_of "Big-file signature, 4 GiB, CPU s" 2 "$ours_cpu" "$theirs_cpu" "openssl dgst -sha256"
row_of "Big-file signature, 4 GiB, wall s" 2 "$ours_wall" "$theirs_wall" "openssl dgst -sha256"
