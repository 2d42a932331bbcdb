# Sourced by the benchmark scripts. bench_prepare BUILD_DIR lays out a scratch folder as the
# service expects it next to the program (a link to the program, TLS material, an access-control
# file allowing every origin) with the per-user profile inside it, and sets:
#   top      the checkout          build    the build folder        program  the service program
#   work     the scratch folder (removed at exit, when the service started here is stopped too)
# import_bench_signer puts the benchmarks' RSA signer into MY. start_service picks a free port, writes the port file, starts the service and waits until it
# accepts connections (sets port and service); stop_service ends it.

bench_prepare() {
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build=$(cd "${1:-$top/build}" && pwd)
    program="$build/DravikPersonalQuilmarkCNG"
    work=$(mktemp -d)
    service=""
    trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
    "$top/tools/make-tls-material.sh" "$work" >/dev/null
    ln -s "$program" "$work/DravikPersonalQuilmarkCNG"
    printf '[setting]\nvalue=*\n' > "$work/OrvexQuilmarkCNGAccessControl.ini"
    mkdir -p "$work/runtime"
    export HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
}

# import_bench_signer: an RSA-2048 key with a certificate ("CN=Bench Signer", files key.pem and
# cert.pem in $work), imported into MY with key spec 2 as a user would.
import_bench_signer() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
        -subj "/C=CN/O=Orvex Bench/CN=Bench Signer" -days 30 2>/dev/null
    echo bench > "$work/password"
    openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/signer.p12" \
        -passout file:"$work/password"
    "$build/quilmark-certs" import-pfx "$work/signer.p12" --password-file "$work/password" \
        --keyspec 2 >/dev/null
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

now() { date +%s.%N; }

# Rows repeat their measures BENCH_ROUNDS times (at least 5 for a figure in the table), the
# service and its anchor in turn, and print the minimum and the median. Rows about CPU time pin
# the service and its anchor to the one processor BENCH_CPU (the last by default), so that each
# runs on the same processor and neither gets more of them; the clients run unpinned.
rounds=${BENCH_ROUNDS:-5}
bench_cpu=${BENCH_CPU:-$(($(nproc) - 1))}
# The command prefix that pins a command (or a command given to `measured`) to BENCH_CPU.
on_bench_cpu=(taskset -c "$bench_cpu")

# cpu_of PID: user + system CPU seconds of a running process so far, all its threads together.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f\n", ($14 + $15) / hz}' "/proc/$1/stat"; }
# peak_kib_of PID: its peak resident memory (VmHWM) in KiB.
peak_kib_of() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
# measured [-o FILE] CMD [ARG ...]: "cpu peak wall" of one run of CMD (bench/measure.py run).
measured() { python3 "$top/bench/measure.py" run "$@"; }
# row_of MEASURE DECIMALS "SERVICE FIGURES" "ANCHOR FIGURES" LABEL: a table line from the
# figures of the rounds, in round order (bench/measure.py row).
row_of() { python3 "$top/bench/measure.py" row "$@"; }
# interleaved "COMMAND A" "COMMAND B": BENCH_ROUNDS rounds of A then B (each a shell command
# that prints one figure); sets `first` and `second` to their figures in round order.
interleaved() {
    first="" second=""
    for _ in $(seq 1 "$rounds"); do
        first+=" $(eval "$1")"
        second+=" $(eval "$2")"
    done
}
# difference A B: B - A with three decimals.
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

# start_service [pinned]: with "pinned", the service runs on processor BENCH_CPU only.
start_service() {
    local pin=()
    [ "${1:-}" = pinned ] && pin=("${on_bench_cpu[@]}")
    port=$(free_port)
    printf '[port1]\nport=%d\n' "$port" > "$work/OrvexQuilmarkCNGPort.ini"
    (cd "$work" && exec "${pin[@]}" ./DravikPersonalQuilmarkCNG 2>/dev/null) &
    service=$!
    # Until the port accepts: a log line of an earlier run may already be there.
    for _ in $(seq 1 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
        sleep 0.05
    done
    echo "service did not start" >&2
    exit 1
}

stop_service() {
    kill "$service"
    wait "$service" 2>/dev/null || true
    service=""
}

# One line of bench/table.sh: measure, the service's figure, the anchor's figure, and the ratio.
row() {
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"
}

# ratio A B: A / B with two decimals.
ratio() {
    python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b else 'n/a')" "$1" "$2"
}

# start_nginx [pinned]: nginx from Debian's packages on a free loopback port with the service's
# certificate and key and the service's TLS versions (1.2 and 1.3, so both sides speak 1.3 with
# the clients), one process, answering every request with the "/PortRight" body after reading
# any request body, or with a file of $work/nginx/static/ for "/static/NAME" (sets nport and
# nginx_pid). With "pinned", on processor BENCH_CPU only.
# Returns 1 when nginx is not installed.
start_nginx() {
    local pin=()
    [ "${1:-}" = pinned ] && pin=("${on_bench_cpu[@]}")
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || return 1
    local bin; bin=$(command -v nginx || echo /usr/sbin/nginx)
    nport=$(free_port)
    mkdir -p "$work/nginx/logs"
    printf '40719352\n' > "$work/nginx/pass"
    cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nport ssl;
        ssl_certificate $work/cert/127cert.pem;
        ssl_certificate_key $work/cert/127key.pem;
        ssl_password_file $work/nginx/pass;
        ssl_protocols TLSv1.2 TLSv1.3;
        client_max_body_size 0;
        location / { default_type text/html; return 200 '[{"errorCode":"0"}]'; }
        location /static/ { root $work/nginx; error_page 405 =200 \$uri; }
    }
}
CONF
    "${pin[@]}" "$bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
    nginx_pid=$!
    for _ in $(seq 1 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$nport") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nginx did not start" >&2
    return 1
}

stop_nginx() {
    [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    nginx_pid=""
}

# roundtrip_rows NAME COUNT METHOD TARGET [HEADER]: the service and nginx, both started here and
# pinned to BENCH_CPU, each answering COUNT requests over fresh TLS connections per round
# (bench_http_load), BENCH_ROUNDS rounds in turn. Prints two table lines: the server's CPU ms per
# request and the wall ms per round trip.
roundtrip_rows() {
    local name=$1 count=$2
    shift 2
    local load="$build/bench/bench_http_load"
    start_service pinned
    if ! start_nginx pinned; then
        row "$name, server CPU ms per request" "" "skipped: nginx missing (apt-get install nginx-light)" ""
        return 0
    fi
    local ours_cpu="" ours_wall="" theirs_cpu="" theirs_wall="" c0 c1 wall
    for _ in $(seq 1 "$rounds"); do
        c0=$(cpu_of "$service")
        wall=$("$load" roundtrip "$port" "$count" "$@")
        c1=$(cpu_of "$service")
        ours_wall+=" $wall" ours_cpu+=" $(awk -v a="$c0" -v b="$c1" -v n="$count" 'BEGIN { printf "%.4f", (b - a) * 1000 / n }')"
        c0=$(cpu_of "$nginx_pid")
        wall=$("$load" roundtrip "$nport" "$count" "$@")
        c1=$(cpu_of "$nginx_pid")
        theirs_wall+=" $wall" theirs_cpu+=" $(awk -v a="$c0" -v b="$c1" -v n="$count" 'BEGIN { printf "%.4f", (b - a) * 1000 / n }')"
    done
    row_of "$name, server CPU ms per request" 3 "$ours_cpu" "$theirs_cpu" "nginx, TLS 1.3"
    row_of "$name, wall ms per round trip" 3 "$ours_wall" "$theirs_wall" "nginx, TLS 1.3"
}
