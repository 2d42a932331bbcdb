#!/usr/bin/env bash
# Installs a build under the prefixes /usr/local and /opt/quilmark, each staged in a scratch
# folder with DESTDIR, checks that the user unit and the autostart entry start that prefix's
# launcher, and starts the service from each staged tree as a login would (in a fresh home, on a
# free port), asking "/GetVersion" trusting only the root its first start made.
#   tools/check-install.sh BUILD-DIR       (a configured and built folder: the release build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/check-install.sh BUILD-DIR}" && pwd)

check_name=check-install
. "$top/tools/check-common.sh"

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")

for prefix in /usr/local /opt/quilmark; do
    cmake -S "$top" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    # The "preinstall" step relinks the programs for their install run path.
    cmake --build "$build" -j "$(nproc)" --target preinstall >/dev/null
    stage="$scratch/stage${prefix//\//-}"
    DESTDIR="$stage" cmake --install "$build" >/dev/null

    exec_start=$(sed -n 's/^ExecStart=//p' "$stage$prefix/lib/systemd/user/orvex-quilmark.service")
    [ "$exec_start" = "$prefix/lib/orvex-quilmark/quilmark-service" ] ||
        fail "the unit of prefix $prefix starts $exec_start"
    [ -x "$stage$exec_start" ] || fail "prefix $prefix: $exec_start is not installed"
    desktop=$(find "$stage" -name orvex-quilmark.desktop)
    grep -qx "Exec=$exec_start --autostart" "$desktop" || fail "prefix $prefix: $desktop runs another program"

    home="$scratch/home${prefix//\//-}"
    folder="$home/.local/share/orvex-quilmark/program"
    mkdir -p "$folder" "$home/runtime"
    chmod 700 "$home/runtime"
    port=$(free_port)
    printf '[port1]\nport=%s\n' "$port" > "$folder/OrvexQuilmarkCNGPort.ini"
    env -i HOME="$home" XDG_RUNTIME_DIR="$home/runtime" PATH="$PATH" "$stage$exec_start" 2> "$home/err" &
    started=$!
    wait_for_version "$port" "$folder/cert/serverroot.pem" "$home/err" >/dev/null
    ran=$(env -i HOME="$home" XDG_RUNTIME_DIR="$home/runtime" "$stage$prefix/bin/quilmark-port")
    [ "$ran" = "$port" ] || fail "prefix $prefix: quilmark-port says $ran, not $port"
    kill "$started"
    wait "$started" || fail "prefix $prefix: the launcher did not end cleanly on SIGTERM"
    started=""
    echo "installed under $prefix (staged), started from there and answered on port $port"
done
cmake -S "$top" -B "$build" -DCMAKE_INSTALL_PREFIX="${configured:-/usr/local}" >/dev/null
