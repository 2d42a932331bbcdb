#!/usr/bin/env bash
# 100 MiB POSTed to "/QMBase64Encode" (BENCH_ENCODE_MIB changes the size): the service's CPU
# seconds for the request, against the CPU seconds of nginx reading the same body over TLS 1.3
# plus `base64 -w0` encoding the same octets (goal: at most 1.5 times). The nginx anchor does not
# send a reply of the size the service sends, so a second row has nginx read the same body and
# answer with a file as large as the service's reply (the same transport both ways). The
# service, nginx and base64 run on one processor (BENCH_CPU); BENCH_ROUNDS rounds, in turn.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
trap 'stop_nginx; [ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
mib=${BENCH_ENCODE_MIB:-100}
size=$((mib * 1048576))

# Letters and digits, so that the parameter's value is the octets as they travel.
head -c "$size" /dev/urandom | base64 -w0 | tr -d '+/=' > "$work/plain"
truncate -s $((size - 10)) "$work/plain"
{ printf 'PlainText='; cat "$work/plain"; } > "$work/body"

post() {
    curl -sS --cacert "$work/cert/serverroot.pem" -H 'Expect:' --data-binary @"$work/body" \
        -o "$work/reply" "https://127.0.0.1:$1${2:-/QMBase64Encode}"
}

start_service pinned
start_nginx pinned || { row "POST $mib MiB to /QMBase64Encode, CPU s" "" "skipped: nginx missing (apt-get install nginx-light)" ""; exit 0; }
expected=$(((size - 10 + 2) / 3 * 4 + 20))  # [{"TextData":"...","errorCode":"0"}]
mkdir -p "$work/nginx/static"
ours="" theirs="" nginx_only="" encoder_only="" both_ways=""
for _ in $(seq 1 "$rounds"); do
    c0=$(cpu_of "$service")
    post "$port"
    c1=$(cpu_of "$service")
    [ "$(stat -c %s "$work/reply")" -ge "$expected" ] || { echo "short reply: $(head -c 200 "$work/reply")" >&2; exit 1; }
    cp "$work/reply" "$work/nginx/static/reply"
    n0=$(cpu_of "$nginx_pid")
    post "$nport"
    n1=$(cpu_of "$nginx_pid")
    n2=$(cpu_of "$nginx_pid")
    post "$nport" /static/reply
    n3=$(cpu_of "$nginx_pid")
    cmp -s "$work/reply" "$work/nginx/static/reply" || { echo "nginx did not send the reply file" >&2; exit 1; }
    read -r encoder _ _ < <(measured "${on_bench_cpu[@]}" base64 -w0 "$work/plain")
    read_body=$(difference "$n0" "$n1")
    ours+=" $(difference "$c0" "$c1")"
    theirs+=" $(awk -v a="$read_body" -v b="$encoder" 'BEGIN { printf "%.3f", a + b }')"
    nginx_only+=" $read_body"
    both_ways+=" $(awk -v a="$(difference "$n2" "$n3")" -v b="$encoder" 'BEGIN { printf "%.3f", a + b }')"
    encoder_only+=" $encoder"
done
row_of "POST $mib MiB to /QMBase64Encode, CPU s" 2 "$ours" "$theirs" "nginx reading the body + base64 -w0"
row_of "  the same against nginx reading the body and sending a reply of the same size + base64 -w0, CPU s" 2 "$ours" "$both_ways" "nginx both ways + base64 -w0"
row_of "  the same against nginx reading the body alone, CPU s" 2 "$ours" "$nginx_only" "nginx"
row_of "  the same against base64 -w0 alone, CPU s" 2 "$ours" "$encoder_only" "base64 -w0"
