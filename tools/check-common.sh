# Shared by the check scripts (sourced, not run): failing with the script's name, a scratch
# folder and one background process that are cleaned up on exit, a free port, and waiting for a
# started service to answer "/GetVersion".
#   check_name=NAME; . tools/check-common.sh

fail() {
    echo "$check_name: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
started=""
cleanup() {
    if [ -n "$started" ]; then kill "$started" 2>/dev/null || true; wait "$started" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until https://127.0.0.1:$1/GetVersion answers trusting root file $2 while process
# $started runs (its standard error in file $3 is shown when it ends); prints the answer.
wait_for_version() {
    local answer=""
    for _ in $(seq 1 600); do
        if [ -f "$2" ] && answer=$(curl -sS --max-time 20 --cacert "$2" "https://127.0.0.1:$1/GetVersion" 2>/dev/null); then
            break
        fi
        kill -0 "$started" 2>/dev/null || { cat "$3" >&2; fail "the service ended"; }
        sleep 0.1
    done
    case "$answer" in *'"Version":"DravikPersonalQuilmarkCNG'*) ;; *) cat "$3" >&2; fail "/GetVersion answered '$answer'" ;; esac
    echo "$answer"
}
