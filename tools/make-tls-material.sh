#!/usr/bin/env bash
# Makes this installation's own TLS material for the service, or checks whether it is due for
# renewal.
#
#   make-tls-material.sh [--days N] DIR [PASSPHRASE]
#       writes, replacing what is there:
#       DIR/cert/serverroot.pem  a local root certificate authority whose name constraints permit
#                                only the address 127.0.0.1, so it could vouch for no other site
#       DIR/cert/127cert.pem     the server certificate for IP 127.0.0.1, signed by that root,
#                                valid for N days (825 unless --days says otherwise)
#       DIR/cert/127key.pem      the server key, encrypted with PASSPHRASE (default 40719352)
#       The root's private key exists only while this script runs: nothing can be signed with
#       it afterwards, so renewing means a new root as well.
#
#   make-tls-material.sh --check DIR [PASSPHRASE]
#       exits 0 when DIR/cert holds material that serves for more than 30 days yet (with
#       PASSPHRASE: whose key opens with it and belongs to the certificate); otherwise prints
#       why it is due (missing, unusable, ending, ended, or of a form that GnuTLS clients
#       refuse) and exits 1.
#
#   make-tls-material.sh --help | --version
set -euo pipefail

version="@PROJECT_VERSION@"
if [ "${version#@}" != "$version" ]; then
    # Run from the source tree: the version of the checkout's project.
    version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' \
        "$(dirname "$0")/../CMakeLists.txt" 2>/dev/null || true)
fi
renew_days=30

usage() {
    sed -n '5,22p' "$0" | sed 's/^# \{0,1\}//'
}

usage_error() {
    echo "make-tls-material.sh: $1" >&2
    usage >&2
    exit 2
}

# Why the material in $1/cert (its key's pass phrase $2, when not empty) is due for renewal, on
# standard output; nothing when it is not.
due_reason() {
    local cert=$1/cert name
    for name in 127cert.pem serverroot.pem 127key.pem; do
        if [ ! -s "$cert/$name" ]; then
            echo "$cert/$name is missing"
            return
        fi
    done
    for name in 127cert.pem serverroot.pem; do
        local end
        if ! end=$(openssl x509 -in "$cert/$name" -noout -enddate 2>/dev/null); then
            echo "$cert/$name is not a certificate"
            return
        fi
        end=${end#notAfter=}
        if ! openssl x509 -in "$cert/$name" -noout -checkend 0 >/dev/null 2>&1; then
            echo "$cert/$name ended on $end"
            return
        fi
        if ! openssl x509 -in "$cert/$name" -noout -checkend $((renew_days * 86400)) >/dev/null 2>&1; then
            echo "$cert/$name ends on $end, within $renew_days days"
            return
        fi
    done
    # Material of earlier versions named the service in the server certificate's subject; GnuTLS
    # checks that name against the root's constraints and refuses the chain.
    if openssl x509 -in "$cert/127cert.pem" -noout -subject -nameopt multiline 2>/dev/null |
        grep -q 'commonName'; then
        echo "$cert/127cert.pem names a host in its subject, which GnuTLS clients refuse"
        return
    fi
    if [ -n "$2" ]; then
        local key_public cert_public
        if ! key_public=$(openssl pkey -in "$cert/127key.pem" -passin "pass:$2" -pubout 2>/dev/null); then
            echo "$cert/127key.pem does not open with the configured pass phrase"
        elif ! cert_public=$(openssl x509 -in "$cert/127cert.pem" -noout -pubkey 2>/dev/null) ||
            [ "$key_public" != "$cert_public" ]; then
            echo "$cert/127key.pem does not belong to $cert/127cert.pem"
        fi
    fi
}

days=825
check=""
while [ $# -gt 0 ]; do
    case "$1" in
    --help | -h)
        usage
        exit 0
        ;;
    --version)
        echo "make-tls-material.sh (Orvex Quilmark) $version"
        exit 0
        ;;
    --check)
        check=1
        shift
        ;;
    --days)
        [ $# -ge 2 ] || usage_error "--days needs a number of days"
        case "$2" in '' | *[!0-9]* | 0) usage_error "--days needs a number of days, not $2" ;; esac
        days=$2
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*) usage_error "unknown option $1" ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage_error "name the folder that gets cert/"
[ $# -le 2 ] || usage_error "too many arguments"
dir=$1
pass=${2:-40719352}

if [ -n "$check" ]; then
    reason=$(due_reason "$dir" "${2:-}")
    if [ -n "$reason" ]; then
        echo "$reason"
        exit 1
    fi
    exit 0
fi

# Folders 0700 and files 0600 whatever umask the caller has: the material is the user's alone.
umask 077
if ! mkdir -p "$dir/cert" 2>/dev/null; then
    echo "make-tls-material.sh: cannot make the folder $dir/cert: check that $dir is writable" >&2
    exit 1
fi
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
# The server's only name.
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# The root outlives the server certificate it signs by a day; both are renewed together.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/root.key" 2>/dev/null
openssl req -new -x509 -config "$work/root.cnf" -extensions root_ext -key "$work/root.key" \
    -days $((days > 3650 ? days + 1 : 3650)) -sha256 -out "$work/serverroot.pem"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key" 2>/dev/null
# The subject names no host: GnuTLS checks a common name against the root's constraints (which
# permit no host name), and every client matches the address against subjectAltName only.
openssl req -new -key "$work/server.key" -subj "/O=Orvex/OU=Orvex Quilmark local service" \
    -out "$work/server.csr"
openssl x509 -req -in "$work/server.csr" -CA "$work/serverroot.pem" -CAkey "$work/root.key" \
    -set_serial "0x$(openssl rand -hex 16)" -days "$days" -sha256 \
    -extfile "$work/root.cnf" -extensions server_ext -out "$work/127cert.pem" 2>/dev/null
openssl pkey -in "$work/server.key" -aes-256-cbc -passout "pass:$pass" -out "$work/127key.pem"

# Each file replaces the old one in one step (a rename), so a service reading the folder sees
# either the old or the new file, never a part of one; the key goes last.
install -m 600 "$work/serverroot.pem" "$dir/cert/.serverroot.pem.new"
install -m 600 "$work/127cert.pem" "$dir/cert/.127cert.pem.new"
install -m 600 "$work/127key.pem" "$dir/cert/.127key.pem.new"
mv -f "$dir/cert/.serverroot.pem.new" "$dir/cert/serverroot.pem"
mv -f "$dir/cert/.127cert.pem.new" "$dir/cert/127cert.pem"
mv -f "$dir/cert/.127key.pem.new" "$dir/cert/127key.pem"
