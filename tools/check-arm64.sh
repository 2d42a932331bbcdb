#!/usr/bin/env bash
# Cross-builds the program, its tools and the Debian package for arm64 (Debian's cross compiler
# and the multiarch OpenSSL and zlib; not the tests), checks the package with lintian, then runs
# the arm64 programs under qemu-user-static: quilmark-certs imports a signing key, the service
# answers "/GetVersion" and signs a text whose SignedData `openssl cms -verify` accepts. As root
# on Debian 12; installs what .ci/apt-packages-arm64 lists first.
#   tools/check-arm64.sh [BUILD-DIR]       (build-arm64 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-arm64}
jobs=${QUILMARK_JOBS:-$(nproc 2>/dev/null || echo 2)}

check_name=check-arm64
. "$top/tools/check-common.sh"

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -qq
fi
missing=()
while read -r pkg; do
    case "$pkg" in '' | '#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
done < "$top/.ci/apt-packages-arm64"
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILMARK_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && rm -f orvex-quilmark_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/orvex-quilmark_*_arm64.deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not an arm64 package"
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >/dev/null || fail "lintian reports errors in $deb"
fi
file -L "$build/DravikPersonalQuilmarkCNG" | grep -q 'ARM aarch64' || fail "the program is not an arm64 program"

# The arm64 programs run from a folder of their own, in a fresh profile, on a free port.
work=$scratch
arm() {
    qemu-aarch64-static "$@"
}
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/app"
chmod 700 "$XDG_RUNTIME_DIR"
# The build's program finds its OLE-automation library in the build folder (its run path).
ln -s "$build/DravikPersonalQuilmarkCNG" "$work/app/DravikPersonalQuilmarkCNG"
port=$(free_port)
printf '[port1]\nport=%s\n[tls]\npassphrase=arm64-smoke\n' "$port" > "$work/app/OrvexQuilmarkCNGPort.ini"
printf '[setting]\nvalue=\n' > "$work/app/OrvexQuilmarkCNGAccessControl.ini"
"$top/tools/make-tls-material.sh" "$work/app" arm64-smoke

# A signing certificate and key for the user's MY store, imported by the arm64 tool.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/user.key" -out "$work/user.pem" \
    -subj "/CN=arm64 smoke signer" -days 2 -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null
openssl pkcs12 -export -inkey "$work/user.key" -in "$work/user.pem" -out "$work/user.p12" -passout pass:smoke
echo smoke | arm "$build/quilmark-certs" import-pfx "$work/user.p12" --password-stdin >/dev/null ||
    fail "the arm64 quilmark-certs could not import the key"

(cd "$work/app" && exec qemu-aarch64-static ./DravikPersonalQuilmarkCNG) 2> "$work/service.err" &
started=$!
url="https://127.0.0.1:$port"
version=$(wait_for_version "$port" "$work/app/cert/serverroot.pem" "$work/service.err")
post() {
    curl -sS --max-time 120 --cacert "$work/app/cert/serverroot.pem" "$url$1" "${@:2}"
}
list=$(post /QMGetCertsListInfo -d CertStore=MY)
case "$list" in *'arm64%2520smoke%2520signer'*) ;; *) fail "/QMGetCertsListInfo answered '$list'" ;; esac
signed=$(post /QMAttachedSign -d PortGrade=1 -d PlainText=arm64-hello -d CertIndex=0 \
    -d DigestArithmetic=2.16.840.1.101.3.4.2.1)
data=$(printf '%s' "$signed" | sed -n 's/.*"signedData":"\([^"]*\)".*/\1/p' | tr -- '-_' '+/')
[ -n "$data" ] || fail "/QMAttachedSign answered '$signed'"
while [ $(( ${#data} % 4 )) -ne 0 ]; do data="$data="; done
printf '%s' "$data" | base64 -d > "$work/signed.der"
content=$(openssl cms -verify -inform DER -in "$work/signed.der" -binary -CAfile "$work/user.pem" \
    -purpose any 2>"$work/verify.err") || { cat "$work/verify.err" >&2; fail "openssl cms -verify refused the arm64 SignedData"; }
[ "$content" = arm64-hello ] || fail "the SignedData holds '$content'"
echo "arm64: $(basename "$deb") built; under qemu the service answers $version and signs what openssl cms -verify accepts"
