#!/usr/bin/env bash
# Starts the service in the foreground from run/ at the top of the checkout, writing what is
# missing there first: the TLS material (tools/make-tls-material.sh, renewed when it is due) and
# the two configuration files. Prints the port it listens on and its process id. Ctrl-C stops it.
#   tools/run-service.sh PATH-TO-BUILT-PROGRAM
#
# The development service is not the user's: its profile (certificate stores, log, lock) is
# run/data/orvex-quilmark, not ~/.local/share/orvex-quilmark, and it listens on ports 18543 to
# 18551, not on the installed service's 18443 to 18451. Tools reach it with the same profile:
#   XDG_DATA_HOME=run/data build/quilmark-certs list MY
# QUILMARK_RUN_DIR names another folder than run/ (the tests use their own).
set -euo pipefail
# Folders 0700 and files 0600 whatever umask the caller has.
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
program=$1
bin=$(dirname "$program")
run="${QUILMARK_RUN_DIR:-$top/run}"
mkdir -p "$run"
export XDG_DATA_HOME="$run/data"
mkdir -p "$XDG_DATA_HOME"
cp -f "$program" "$run/DravikPersonalQuilmarkCNG"

port_file="$run/OrvexQuilmarkCNGPort.ini"
# A port file of earlier checkouts named the installed service's ports: it gets the development
# ports, keeping its pass phrase.
if [ ! -f "$port_file" ] || grep -qx 'port=18443' "$port_file"; then
    pass=$(sed -n '/^\[tls\]/,/^\[/s/^passphrase=//p' "$port_file" 2>/dev/null | head -n 1 || true)
    {
        for i in 1 2 3 4 5 6 7 8 9; do printf '[port%d]\nport=%d\n' "$i" $((18542 + i)); done
        printf '[tls]\npassphrase=%s\n' "${pass:-40719352}"
    } > "$port_file"
fi
if [ ! -f "$run/OrvexQuilmarkCNGAccessControl.ini" ]; then
    # "*" lets every web site use the service: set the bank's origin here, for example
    # value=https://ebank.example.com
    printf '[setting]\nvalue=*\n' > "$run/OrvexQuilmarkCNGAccessControl.ini"
fi
# The development USB-key provider (built with -DBUILD_TESTING=ON) is the one library pages may
# load here; any other provider has to be added to this list by hand. The service reads this
# list because this run names it (no request can write run/), and loads a listed library only
# while this account cannot change it: as a user other than root, install the provider as
# root's and list that path instead.
token="$bin/libquilmark_skf_token.so"
if [ ! -f "$run/OrvexQuilmarkLibraries.ini" ] && [ -f "$token" ]; then
    printf '; libraries pages may have the service load\n[skf]\n%s\n' \
        "$(cd "$bin" && pwd)/libquilmark_skf_token.so" > "$run/OrvexQuilmarkLibraries.ini"
fi
export QUILMARK_LIBRARY_LIST="$run/OrvexQuilmarkLibraries.ini"
# The reference enrolment library (built with -DBUILD_TESTING=ON) is looked up below the
# program's folder.
if [ -d "$bin/x86" ] && [ ! -e "$run/x86" ]; then
    ln -s "$(cd "$bin/x86" && pwd)" "$run/x86"
fi
pass=$(sed -n '/^\[tls\]/,/^\[/s/^passphrase=//p' "$port_file" | head -n 1)
if reason=$("$top/tools/make-tls-material.sh" --check "$run" "${pass:-40719352}"); then
    :
else
    [ -f "$run/cert/127key.pem" ] && echo "renewing the TLS material: $reason" >&2
    "$top/tools/make-tls-material.sh" "$run" "${pass:-40719352}"
fi

# True when process $1 listens on 127.0.0.1:$2 itself (not another instance).
listens_on() {
    local hex inode
    hex=$(printf '%04X' "$2")
    for inode in $(awk -v port=":$hex" '$2 ~ port "$" && $4 == "0A" { print $10 }' /proc/net/tcp); do
        if ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]"; then
            return 0
        fi
    done
    return 1
}

cd "$run"
./DravikPersonalQuilmarkCNG &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null' INT TERM EXIT
while :; do
    if port=$("$bin/quilmark-port" 2>/dev/null) && listens_on "$service" "$port"; then
        echo "listening on https://127.0.0.1:$port (PID $service; profile $XDG_DATA_HOME/orvex-quilmark;" \
            "local root $run/cert/serverroot.pem)"
        break
    fi
    if ! kill -0 "$service" 2>/dev/null; then
        # The program said why on standard error; its log has the rest.
        wait "$service" || true
        echo "the development service did not start; its log is in $XDG_DATA_HOME/orvex-quilmark/Local/Temp" >&2
        trap - EXIT
        exit 1
    fi
    sleep 0.1
done
wait "$service"
