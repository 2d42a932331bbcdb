#!/usr/bin/env bash
# Starts the service in the foreground from run/ at the top of the checkout, writing what is
# missing there first: the TLS material (tools/make-tls-material.sh) and the two configuration
# files. Prints the port it listens on. Ctrl-C stops it.
#   tools/run-service.sh PATH-TO-BUILT-PROGRAM
set -euo pipefail
# Folders 0700 and files 0600 whatever umask the caller has.
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
program=$1
bin=$(dirname "$program")
run="$top/run"
mkdir -p "$run"
cp -f "$program" "$run/DravikPersonalQuilmarkCNG"

if [ ! -f "$run/OrvexQuilmarkCNGPort.ini" ]; then
    {
        for i in 1 2 3 4 5 6 7 8 9; do printf '[port%d]\nport=%d\n' "$i" $((18442 + i)); done
        printf '[tls]\npassphrase=40719352\n'
    } > "$run/OrvexQuilmarkCNGPort.ini"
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
if [ ! -f "$run/cert/127key.pem" ]; then
    pass=$(sed -n '/^\[tls\]/,/^\[/s/^passphrase=//p' "$run/OrvexQuilmarkCNGPort.ini" | head -n 1)
    "$top/tools/make-tls-material.sh" "$run" "${pass:-40719352}"
fi

cd "$run"
./DravikPersonalQuilmarkCNG &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null' INT TERM EXIT
for _ in $(seq 1 50); do
    if port=$("$bin/quilmark-port" 2>/dev/null); then
        echo "listening on https://127.0.0.1:$port (local root: $run/cert/serverroot.pem)"
        break
    fi
    if ! kill -0 "$service" 2>/dev/null; then
        echo "the service ended; see its log in ${XDG_DATA_HOME:-$HOME/.local/share}/orvex-quilmark/Local/Temp" >&2
        wait "$service"
        exit $?
    fi
    sleep 0.1
done
wait "$service"
