#!/usr/bin/env bash
# `quilmark-certs import CA` of one PEM file of 1,000 certificates (BENCH_IMPORT_COUNT changes
# the number) into an empty store, against `openssl crl2pkcs7 -nocrl -certfile` parsing the
# same file (goal: the import under 2 s). Wall and CPU seconds of the whole command;
# BENCH_ROUNDS rounds, each import into a fresh profile, the two commands in turn.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
bench_prepare "${1:-}"
count=${BENCH_IMPORT_COUNT:-1000}
"$build/bench/bench_store_fill" --pem "$work/certs.pem" "$count"

ours_cpu="" ours_wall="" theirs_cpu="" theirs_wall=""
for _ in $(seq 1 "$rounds"); do
    rm -rf "$XDG_DATA_HOME"
    read -r cpu _ wall < <(measured -o "$work/imported" "$build/quilmark-certs" import CA "$work/certs.pem")
    [ "$(grep -c '^CA: ' "$work/imported")" -eq "$count" ] || { echo "not every certificate was imported" >&2; exit 1; }
    ours_cpu+=" $cpu" ours_wall+=" $wall"
    read -r cpu _ wall < <(measured openssl crl2pkcs7 -nocrl -certfile "$work/certs.pem" -out /dev/null)
    theirs_cpu+=" $cpu" theirs_wall+=" $wall"
done
[ "$("$build/quilmark-certs" list CA | grep -c '^\[')" -eq "$count" ] || { echo "the store does not list $count certificates" >&2; exit 1; }
row_of "quilmark-certs import of $count certificates, wall s" 2 "$ours_wall" "$theirs_wall" "openssl crl2pkcs7"
row_of "quilmark-certs import of $count certificates, CPU s" 2 "$ours_cpu" "$theirs_cpu" "openssl crl2pkcs7"
