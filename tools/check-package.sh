#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it with dpkg -i, starts the service as
# a user's login would (the installed launcher, in a fresh home), asks "/GetVersion" over TLS
# trusting only the root that the first start made, checks the first start's set-up, then
# removes the package with dpkg -r and checks that none of its files is left. As root.
#   tools/check-package.sh BUILD-DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:?usage: tools/check-package.sh BUILD-DIR}"
build=$(cd "$1" && pwd)
package=orvex-quilmark

fail() {
    echo "check-package: $*" >&2
    exit 1
}

# The package is laid out under the install prefix.
cmake -S "$top" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
(cd "$build" && rm -f ${package}_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/${package}_*.deb)

if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed"; then
    dpkg -r $package >/dev/null
fi
dpkg -i "$deb" >/dev/null
dpkg -L $package > "$build/package-files.txt"

home=$(mktemp -d)
service=""
cleanup() {
    if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
    rm -rf "$home"
    if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed"; then
        dpkg -r $package >/dev/null || true
    fi
}
trap cleanup EXIT

unit=/usr/lib/systemd/user/$package.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$exec_start" ] || fail "the unit starts $exec_start, which is not an installed program"
if command -v systemd-analyze >/dev/null; then
    # Checked as a system unit: a user manager needs a login session, which CI has not.
    systemd-analyze verify "$unit" || fail "systemd-analyze refuses $unit"
fi
grep -q "^Exec=$exec_start --autostart$" /etc/xdg/autostart/$package.desktop || fail "autostart entry runs another program"
if command -v systemctl >/dev/null; then
    [ -L /etc/systemd/user/default.target.wants/$package.service ] || fail "the user unit is not enabled"
fi
grep -qx 'value=' /usr/share/orvex-quilmark/OrvexQuilmarkCNGAccessControl.ini || fail "the installed access-control file names an origin"

export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
program_dir=$(quilmark-config folder)
# Started under an open umask: what the first start makes must still be the user's alone.
(umask 000 && exec "$exec_start") 2> "$home/service.err" &
service=$!
port=""
for _ in $(seq 1 100); do
    port=$(quilmark-port 2>/dev/null) && break
    kill -0 "$service" 2>/dev/null || { cat "$home/service.err" >&2; fail "the service ended"; }
    sleep 0.1
done
[ -n "$port" ] || fail "the service published no port"
version=$(curl -sS --cacert "$program_dir/cert/serverroot.pem" "https://127.0.0.1:$port/GetVersion")
echo "installed service on port $port answers $version"
case "$version" in *'"Version":"DravikPersonalQuilmarkCNG'*) ;; *) fail "unexpected /GetVersion reply: $version" ;; esac

grep -q "made this installation's TLS material" "$home/service.err" || fail "the first start did not say it made TLS material"
open_files=$(find "$XDG_DATA_HOME/orvex-quilmark" "$HOME/.pki" \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) 2>/dev/null || true)
[ -z "$open_files" ] || fail "under umask 000 the first start made files others may use: $open_files"
if command -v certutil >/dev/null; then
    certutil -d "sql:$HOME/.pki/nssdb" -L -n "Orvex Quilmark local root" >/dev/null ||
        fail "the first start did not trust its root in the user's NSS database"
    grep -q "trusted its local root" "$home/service.err" || fail "the first start did not say it trusted its root"
fi
grep -q '^passphrase=40719352$' "$program_dir/OrvexQuilmarkCNGPort.ini" && fail "the user's key has the shipped pass phrase"
[ "$(quilmark-config origin)" = "" ] || fail "a new user's service names an origin"
quilmark-config origin HTTPS://EBank.example.com:443 >/dev/null
[ "$(quilmark-config origin)" = "https://ebank.example.com" ] || fail "quilmark-config did not set the origin"
quilmark-config origin https://ebank.example.com/path >/dev/null 2>&1 && fail "quilmark-config took a path"

kill "$service"
wait "$service" 2>/dev/null || true
service=""

dpkg -r $package >/dev/null
left=""
while read -r path; do
    # Folders shared with other packages stay; every file and link of the package must go.
    if [ -e "$path" ] && [ ! -d "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
    if [ -d "$path" ] && [[ "$path" == *orvex-quilmark* ]]; then left="$left $path/"; fi
done < "$build/package-files.txt"
[ -e /etc/systemd/user/default.target.wants/$package.service ] && left="$left (login start link)"
[ -z "$left" ] || fail "left behind after dpkg -r:$left"
echo "package installed, answered over TLS and was removed without leftovers"
