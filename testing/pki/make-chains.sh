#!/bin/sh
# Makes certificate chains with the openssl command line, one folder per case, for tests that
# compare the service's verdict on a signer with `openssl verify`'s:
#
#   DIR/roots.pem             the trusted roots (one RSA, one SM2, and the md5-root case's)
#   DIR/<case>/signer.pem     the signer's certificate, signer.key its key
#   DIR/<case>/issuers.pem    the certificates between the signer and a root, nearest first
#                             (for the untrusted-root case, that root itself)
#   DIR/<case>/crl.pem        for the revoked case: the issuer's CRL naming the signer
#   DIR/openssl-id/...        the SM2 cases again, made the same way but signed with OpenSSL's
#                             own default SM2 identity instead of GM/T 0009's 1234567812345678:
#                             `openssl verify` takes a signer identity (-vfyopt) for the target
#                             certificate only, so it can judge an SM2 chain only in this form
#
# Cases (rsa- and sm2- each; the md5 ones for RSA only): good, ca-false-issuer,
# no-keycertsign, pathlen-exceeded, name-constraint, unknown-critical-extension,
# md5-intermediate, md5-root, expired-intermediate, revoked, untrusted-root.
# Every subject names its case, so the chains of all cases can share the user's stores. The
# openssl command line adds subject and authority key identifiers of its own.
set -eu

dir=$1
mkdir -p "$dir"
cd "$dir"
distid=distid:1234567812345678

cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[ca_pathlen0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[ca_no_keycertsign]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature,cRLSign
[ca_name_constraint]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
nameConstraints=critical,permitted;dirName:permitted_names
[permitted_names]
C=CN
O=Permitted Branch
[user]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
[user_unknown_critical]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
1.3.6.1.4.1.55555.1=critical,DER:05:00
CNF

# `openssl ca`, used where a chosen validity period or a CRL is needed.
cat > ca.cnf <<'CNF'
[ca]
default_ca=ca_default
[ca_default]
database=$ENV::CA_DIR/index.txt
new_certs_dir=$ENV::CA_DIR
serial=$ENV::CA_DIR/serial
crlnumber=$ENV::CA_DIR/crlnumber
policy=any_name
unique_subject=no
default_crl_days=30
[any_name]
commonName=supplied
CNF

# new_key ALGORITHM FILE. RSA keys of 1024 bits keep the making quick; no verdict depends on
# the key size (the 80-bit floor of `openssl verify -auth_level 1` lets them pass).
new_key() {
    if [ "$1" = sm2 ]; then
        openssl genpkey -algorithm SM2 -out "$2" 2>/dev/null
    else
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$2" 2>/dev/null
    fi
}

# The SM2 signer identity options, empty while the OpenSSL-identity set is made.
sm2_id=
sm2_verify_id=

# sign_options ALGORITHM [DIGEST]: the digest and signature options of the issuer's signature.
sign_options() {
    if [ "$1" = sm2 ]; then echo "-sm3 $sm2_id"; else echo "-${2:-sha256}"; fi
}

# The same for `openssl ca`.
ca_sign_options() {
    if [ "$1" = sm2 ]; then echo "-md sm3 $sm2_id"; else echo "-md sha256"; fi
}

# issue ALGORITHM SUBJECT ISSUER_PREFIX OUT_PREFIX EXTENSIONS [DIGEST]: a new key OUT.key and its
# certificate OUT.pem, signed by ISSUER.pem/ISSUER.key.
issue() {
    new_key "$1" "$4.key"
    # shellcheck disable=SC2046
    openssl req -new -key "$4.key" -subj "$2" $(sign_options "$1") -out "$4.csr" 2>/dev/null
    # shellcheck disable=SC2046
    openssl x509 -req -in "$4.csr" $( [ "$1" = sm2 ] && echo "$sm2_verify_id" ) \
        -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" -days 30 \
        $(sign_options "$1" "${6:-}") -extfile ext.cnf -extensions "$5" -out "$4.pem" 2>/dev/null
}

# self_signed ALGORITHM SUBJECT OUT_PREFIX
self_signed() {
    new_key "$1" "$3.key"
    # shellcheck disable=SC2046
    openssl req -x509 -new -key "$3.key" -subj "$2" $(sign_options "$1") -days 60 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$3.pem" 2>/dev/null
}

# make_case ALGORITHM CASE: the case's folder below the current one, under ALGORITHM-root.
make_case() {
    alg=$1
    name=$1-$2
    root=$PWD/"$alg-root"
    out=$PWD/$name
    mkdir -p "$out"
    signer="/C=CN/O=Chain Test/OU=$name/CN=Bank Official"
    ca="/C=CN/O=Chain Test/OU=$name/CN=Chain Test CA"
    case $2 in
    good | revoked)
        issue "$alg" "$ca" "$root" "$out/ca" ca
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        if [ "$2" = revoked ]; then
            export CA_DIR="$out"
            : > "$out/index.txt"
            echo 01 > "$out/crlnumber"
            # shellcheck disable=SC2046
            openssl ca -batch -config ca.cnf -cert "$out/ca.pem" -keyfile "$out/ca.key" \
                $(ca_sign_options "$alg") -revoke "$out/signer.pem" 2>/dev/null
            # shellcheck disable=SC2046
            openssl ca -batch -config ca.cnf -cert "$out/ca.pem" -keyfile "$out/ca.key" \
                $(ca_sign_options "$alg") -gencrl -out "$out/crl.pem" 2>/dev/null
        fi
        ;;
    ca-false-issuer)
        # An ordinary customer certificate that a trusted root issued, issuing in turn.
        issue "$alg" "/C=CN/O=Chain Test/OU=$name/CN=Customer" "$root" "$out/customer" user
        issue "$alg" "$signer" "$out/customer" "$out/signer" user
        cp "$out/customer.pem" "$out/issuers.pem"
        ;;
    no-keycertsign)
        issue "$alg" "$ca" "$root" "$out/ca" ca_no_keycertsign
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    pathlen-exceeded)
        issue "$alg" "$ca" "$root" "$out/ca" ca_pathlen0
        issue "$alg" "/C=CN/O=Chain Test/OU=$name/CN=Chain Test Sub CA" "$out/ca" "$out/sub" ca
        issue "$alg" "$signer" "$out/sub" "$out/signer" user
        cat "$out/sub.pem" "$out/ca.pem" > "$out/issuers.pem"
        ;;
    name-constraint)
        issue "$alg" "$ca" "$root" "$out/ca" ca_name_constraint
        issue "$alg" "/C=CN/O=Other Branch/OU=$name/CN=Bank Official" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    unknown-critical-extension)
        issue "$alg" "$ca" "$root" "$out/ca" ca
        issue "$alg" "$signer" "$out/ca" "$out/signer" user_unknown_critical
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    md5-intermediate)
        issue "$alg" "$ca" "$root" "$out/ca" ca md5
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    expired-intermediate)
        new_key "$alg" "$out/ca.key"
        # shellcheck disable=SC2046
        openssl req -new -key "$out/ca.key" -subj "$ca" $(sign_options "$alg") \
            -out "$out/ca.csr" 2>/dev/null
        export CA_DIR="$out"
        : > "$out/index.txt"
        openssl rand -hex 8 > "$out/serial"
        # shellcheck disable=SC2046
        openssl ca -batch -config ca.cnf -cert "$root.pem" -keyfile "$root.key" \
            $(ca_sign_options "$alg") $( [ "$alg" = sm2 ] && echo "$sm2_verify_id" ) \
            -startdate 20200101000000Z -enddate 20210101000000Z -extfile ext.cnf \
            -extensions ca -notext -in "$out/ca.csr" -out "$out/ca.pem" 2>/dev/null
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    md5-root)
        # A trusted root whose own signature is over MD5: it vouches for nothing, so it counts
        # for nothing. The root is trusted like the others (appended to roots.pem).
        new_key "$alg" "$out/root.key"
        openssl req -x509 -new -key "$out/root.key" -subj "/C=CN/O=Chain Test/OU=$name/CN=Old Root" \
            -md5 -days 60 -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$out/root.pem" 2>/dev/null
        cat "$out/root.pem" >> roots.pem
        issue "$alg" "$ca" "$out/root" "$out/ca" ca
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cp "$out/ca.pem" "$out/issuers.pem"
        ;;
    untrusted-root)
        self_signed "$alg" "/C=CN/O=Chain Test/OU=$name/CN=Look-alike Root" "$out/root"
        issue "$alg" "$ca" "$out/root" "$out/ca" ca
        issue "$alg" "$signer" "$out/ca" "$out/signer" user
        cat "$out/ca.pem" "$out/root.pem" > "$out/issuers.pem"
        ;;
    esac
}

# make_set ALGORITHMS: in the current folder, a root per algorithm, roots.pem, and every case.
make_set() {
    roots=
    for alg in $1; do
        self_signed "$alg" "/C=CN/O=Chain Test/CN=Chain Test $alg Root" "$alg-root"
        roots="$roots $alg-root.pem"
    done
    # shellcheck disable=SC2086
    cat $roots > roots.pem
    for alg in $1; do
        for kind in good ca-false-issuer no-keycertsign pathlen-exceeded name-constraint \
            unknown-critical-extension md5-intermediate md5-root expired-intermediate revoked \
            untrusted-root; do
            case $alg/$kind in
            sm2/md5-*) ;;
            *) make_case "$alg" "$kind" ;;
            esac
        done
    done
}

sm2_id="-sigopt $distid"
sm2_verify_id="-vfyopt $distid"
make_set "rsa sm2"
mkdir -p openssl-id
cd openssl-id
cp ../ext.cnf ../ca.cnf .
sm2_id=
sm2_verify_id=
make_set sm2
