#!/usr/bin/env bash
# Makes this installation's own TLS material for the service:
#   DIR/cert/serverroot.pem  a local root certificate authority whose name constraints permit
#                            only the address 127.0.0.1, so its key could vouch for no other site
#   DIR/cert/127cert.pem     the server certificate for IP 127.0.0.1, signed by that root
#   DIR/cert/127key.pem      the server key, encrypted with the pass phrase
# The root's private key exists only while this script runs: nothing can be signed with it
# afterwards.
#   tools/make-tls-material.sh DIR [PASSPHRASE]    (pass phrase by default 40719352)
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,9p' "$0" >&2
    exit 2
fi
dir=$1
pass=${2:-40719352}
# Folders 0700 and files 0600 whatever umask the caller has: the material is the user's alone.
umask 077
mkdir -p "$dir/cert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/root.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
O = Orvex
CN = Orvex Quilmark local root
[root_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
# Every other address, and every host, mail and URI name, falls outside the permitted trees.
nameConstraints = critical, permitted;IP:127.0.0.1/255.255.255.255, permitted;DNS:invalid, permitted;email:invalid, permitted;URI:invalid
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/root.key" 2>/dev/null
openssl req -new -x509 -config "$work/root.cnf" -extensions root_ext -key "$work/root.key" \
    -days 3650 -sha256 -out "$work/serverroot.pem"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key" 2>/dev/null
# The subject names no host: clients match the address against subjectAltName only. It has no
# common name either: GnuTLS clients (wget) hold a common name to the root's DNS constraint.
openssl req -new -key "$work/server.key" -subj "/O=Orvex/OU=Orvex Quilmark local service" \
    -out "$work/server.csr"
openssl x509 -req -in "$work/server.csr" -CA "$work/serverroot.pem" -CAkey "$work/root.key" \
    -set_serial "0x$(openssl rand -hex 16)" -days 825 -sha256 \
    -extfile "$work/root.cnf" -extensions server_ext -out "$work/127cert.pem" 2>/dev/null
openssl pkey -in "$work/server.key" -aes-256-cbc -passout "pass:$pass" -out "$work/127key.pem"

install -m 600 "$work/serverroot.pem" "$dir/cert/serverroot.pem"
install -m 600 "$work/127cert.pem" "$dir/cert/127cert.pem"
install -m 600 "$work/127key.pem" "$dir/cert/127key.pem"
