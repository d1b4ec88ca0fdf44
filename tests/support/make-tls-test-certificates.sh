#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests (tests/support/tls-test-*.pem).
# Only the test programs trust the test CA; its secret key is thrown away, so
# adding a certificate means making all of them again:
#
#   bash tests/support/make-tls-test-certificates.sh
#
#   tls-test-ca.pem          the test CA
#   tls-test-server-key.pem  the key of every server certificate below
#   tls-test-server.pem      127.0.0.1 and localhost, by the test CA
#   tls-test-other-ca.pem    127.0.0.1 and localhost, by a CA nobody trusts
#   tls-test-other-name.pem  update.invalid only, by the test CA
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=36500

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

make_ca() {   # name, subject
    ec_key "$work/$1.key"
    openssl req -x509 -new -key "$work/$1.key" -subj "$2" -days $days -sha256 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$work/$1.pem"
}

make_leaf() {   # ca, subjectAltName, output
    openssl req -new -key "$out/tls-test-server-key.pem" -subj "/CN=updater test server" -out "$work/leaf.csr"
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" "subjectAltName=$2" >"$work/leaf.ext"
    openssl x509 -req -in "$work/leaf.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" -CAcreateserial \
        -days $days -sha256 -extfile "$work/leaf.ext" -out "$3"
}

make_ca test-ca "/CN=updater test CA"
make_ca other-ca "/CN=updater untrusted CA"
cp "$work/test-ca.pem" "$out/tls-test-ca.pem"
ec_key "$out/tls-test-server-key.pem"
make_leaf test-ca "IP:127.0.0.1,DNS:localhost" "$out/tls-test-server.pem"
make_leaf other-ca "IP:127.0.0.1,DNS:localhost" "$out/tls-test-other-ca.pem"
make_leaf test-ca "DNS:update.invalid" "$out/tls-test-other-name.pem"
