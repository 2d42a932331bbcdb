#!/usr/bin/env bash
# Builds the Debian package from a build folder, checks it with lintian (no errors), installs it
# with dpkg -i, starts the service as a user's login would (the installed launcher, in a fresh
# home), asks "/GetVersion" over TLS trusting only the root that the first start made, checks the
# first start's set-up, upgrades the package over the running service (which must go on with the
# new program and take a bank's changed configuration), then removes the package with dpkg -r,
# which must stop the service, purges it and checks that none of its files is left. As root.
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

if command -v lintian >/dev/null; then
    # Errors fail the check; warnings are shown.
    lintian --fail-on error "$deb" || fail "lintian reports errors in $deb"
fi

if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed"; then
    dpkg -r $package >/dev/null
fi
dpkg -i "$deb" >/dev/null
dpkg -L $package > "$build/package-files.txt"

home=$(mktemp -d)
service=""
site=/etc/orvex-quilmark
site_made=""
cleanup() {
    if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
    rm -rf "$home"
    if [ -n "$site_made" ]; then rm -rf "$site"; fi
    if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "ok installed"; then
        dpkg -P $package >/dev/null || true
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
grep -qx /etc/xdg/autostart/$package.desktop /var/lib/dpkg/info/$package.conffiles ||
    fail "the autostart entry is not a conffile"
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

# The program the launcher runs, once it has published its port; its process id on stdout.
wait_for_program() {
    local port="" pid
    for _ in $(seq 1 300); do
        port=$(quilmark-port 2>/dev/null) && break
        kill -0 "$service" 2>/dev/null || { cat "$home/service.err" >&2; fail "the service ended"; }
        sleep 0.1
    done
    [ -n "$port" ] || fail "the service published no port"
    version=$(curl -sS --cacert "$program_dir/cert/serverroot.pem" "https://127.0.0.1:$port/GetVersion")
    echo "installed service on port $port answers $version" >&2
    case "$version" in *'"Version":"DravikPersonalQuilmarkCNG'*) ;; *) fail "unexpected /GetVersion reply: $version" ;; esac
    for pid in $(cat "/proc/$service/task/$service/children"); do
        # An upgrade replaces the file the old program runs from ("... (deleted)").
        case "$(readlink "/proc/$pid/exe")" in
        /usr/lib/orvex-quilmark/DravikPersonalQuilmarkCNG*)
            echo "$pid"
            return
            ;;
        esac
    done
    fail "the launcher runs no installed program"
}
first_program=$(wait_for_program)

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

if command -v certutil >/dev/null; then
    quilmark-config untrust >/dev/null
    certutil -d "sql:$HOME/.pki/nssdb" -L -n "Orvex Quilmark local root" >/dev/null 2>&1 &&
        fail "quilmark-config untrust left the root in the user's NSS database"
fi

# An upgrade over the running service: the bank's installer changed its access-control file
# meanwhile; the service goes on with the new program and that file.
if [ ! -e "$site" ]; then
    site_made=1
    mkdir -p "$site"
    printf '[setting]\nvalue=https://bank.example.net\n' > "$site/OrvexQuilmarkCNGAccessControl.ini"
fi
dpkg -i "$deb" >/dev/null
second_program=$(wait_for_program)
while [ "$second_program" = "$first_program" ]; do
    kill -0 "$service" 2>/dev/null || fail "the launcher ended on the upgrade"
    sleep 0.1
    second_program=$(wait_for_program)
done
grep -q "starting the new version" "$home/service.err" || fail "the upgrade did not restart the service"
if [ -n "$site_made" ]; then
    [ "$(quilmark-config origin)" = "https://bank.example.net" ] ||
        fail "the bank's changed access-control file did not reach the user at the next start"
    rm -rf "$site"
    site_made=""
fi

# Removal stops the user's service: the program and then its launcher end.
dpkg -r $package >/dev/null
for _ in $(seq 1 300); do
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$service" 2>/dev/null && fail "the service still runs after dpkg -r"
kill -0 "$second_program" 2>/dev/null && fail "the program still runs after dpkg -r"
wait "$service" 2>/dev/null || true
service=""
# The administrator's files below /etc stay on removal and go on purge.
[ -f /etc/xdg/autostart/$package.desktop ] || fail "dpkg -r removed the conffile"
dpkg -P $package >/dev/null

left=""
while read -r path; do
    # Folders shared with other packages stay; every file and link of the package must go.
    if [ -e "$path" ] && [ ! -d "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
    if [ -d "$path" ] && [[ "$path" == *orvex-quilmark* ]]; then left="$left $path/"; fi
done < "$build/package-files.txt"
[ -e /etc/systemd/user/default.target.wants/$package.service ] && left="$left (login start link)"
[ -z "$left" ] || fail "left behind after dpkg -r and -P:$left"
echo "package lintian-clean, installed, answered over TLS, upgraded under the running service and removed without leftovers"
