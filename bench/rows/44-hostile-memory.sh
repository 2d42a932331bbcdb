#!/usr/bin/env bash
# What hostile requests leave behind. Against the resident memory of a fresh service (after one
# small request), in the same run:
#  - its peak while it refuses a 50 MiB form that another site's page posts (no preflight needed;
#    the body is read and dropped, never stored);
#  - its resident memory at rest after a hostile set: that refused form, 250 MiB of distinct
#    parameter names, a 100 MiB request path, three 100 MiB "/QMBase64Encode" requests, and five
#    clients that do not read their "/QMBase64Decode" replies of several hundred MiB for 3 s.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
printf '[setting]\nvalue=https://bank.example\n' > "$work/OrvexQuilmarkCNGAccessControl.ini"
start_service

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$service/status"; }
mib() { python3 -c "import sys; print(f'{int(sys.argv[1]) / 1024:.1f}')" "$1"; }
url="https://127.0.0.1:$port"
curl -s --cacert "$work/cert/serverroot.pem" "$url/PortRight" >/dev/null
fresh=$(kib VmRSS)

python3 -c "import sys; sys.stdout.write('PlainText=' + 'a' * (50 << 20))" > "$work/form"
curl -s --cacert "$work/cert/serverroot.pem" -H "Origin: https://evil.example" -H "Expect:" \
    --data-binary @"$work/form" "$url/QMBase64Encode" >/dev/null
peak=$(kib VmHWM)
row "peak memory refusing a foreign 50 MiB form (MiB)" "$(mib "$peak")" "$(mib "$fresh") (fresh, idle)" "$(ratio "$peak" "$fresh")"

python3 - "$port" "$work/cert/serverroot.pem" <<'PY'
import socket, ssl, sys, threading, time
port, ca = int(sys.argv[1]), sys.argv[2]
context = ssl.create_default_context(cafile=ca)

def connect():
    raw = socket.create_connection(("127.0.0.1", port))
    return context.wrap_socket(raw, server_hostname="127.0.0.1")

def post(path, body, read=True):
    tls = connect()
    tls.sendall(b"POST %s HTTP/1.1\r\nOrigin: https://bank.example\r\nContent-Length: %d\r\n\r\n"
                % (path, len(body)))
    tls.sendall(body)
    if read:
        while tls.recv(1 << 20):
            pass
        tls.close()
    return tls

names = b"&".join(b"n%07d=" % i for i in range(250 * 1024 * 1024 // 10))
post(b"/PortRight", names)
del names
tls = connect()
tls.sendall(b"GET /" + b"p" * (100 << 20) + b" HTTP/1.1\r\n\r\n")
while tls.recv(1 << 20):
    pass
for _ in range(3):
    post(b"/QMBase64Encode", b"PlainText=" + b"a" * (100 << 20))
# Five clients that send a large request and keep its reply unread for 3 s.
sockets = []
held = [threading.Thread(target=lambda: sockets.append(
            post(b"/QMBase64Decode", b"PlainText=" + b"A" * (100 << 20), read=False)))
        for _ in range(5)]
for t in held:
    t.start()
for t in held:
    t.join()
time.sleep(3)
for held_socket in sockets:
    held_socket.close()
PY
# At rest: a request queued behind the operations is answered once they are done.
curl -s --max-time 300 --cacert "$work/cert/serverroot.pem" "$url/PortRight" >/dev/null
sleep 2
rest=$(kib VmRSS)
row "memory at rest after the hostile set (MiB)" "$(mib "$rest")" "$(mib "$fresh") (fresh, idle)" "$(ratio "$rest" "$fresh")"
