#!/usr/bin/env bash
# Makes the certificates of the mock's HTTPS listeners in OUTDIR (once):
#   ca.crt/.key          the test CA, which the Wine prefix trusts (ca.der for the import)
#   localhost.crt/.key   "localhost", signed by the CA: the good case
#   self_signed.crt/.key "localhost", signed by itself
#   expired.crt/.key     "localhost", signed by the CA, validity over in 2020
#   wrong_host.crt/.key  "wrong-host.invalid", signed by the CA
# Safe to run again: an existing, complete set is kept.
set -euo pipefail
out=${1:?usage: make_certs.sh OUTDIR}
mkdir -p "$out"
cd "$out"
all=(ca localhost self_signed expired wrong_host)
complete=1
for f in "${all[@]}"; do [[ -s $f.crt && -s $f.key ]] || complete=0; done
[[ -s ca.der ]] || complete=0
((complete)) && exit 0

rm -rf work && mkdir work
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

cat >work/ca.ext <<'X'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
X
leaf_ext() {
  cat <<X
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
}

key ca.key
openssl req -new -x509 -key ca.key -subj "/O=norvo tests/CN=norvo test CA $(date +%s)" -days 3650 \
  -extensions v3_ca -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.crt 2>/dev/null
openssl x509 -in ca.crt -outform DER -out ca.der

sign() {  # name host
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/O=norvo tests/CN=$2" -out "work/$1.csr" 2>/dev/null
  leaf_ext "$2" >"work/$1.ext"
  openssl x509 -req -in "work/$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 825 \
    -extfile "work/$1.ext" -out "$1.crt" 2>/dev/null
}
sign localhost localhost
sign wrong_host wrong-host.invalid

key self_signed.key
leaf_ext localhost | grep -v authorityKeyIdentifier >work/self.ext
openssl req -new -key self_signed.key -subj "/O=norvo tests/CN=localhost" -out work/self.csr 2>/dev/null
openssl x509 -req -in work/self.csr -signkey self_signed.key -days 825 -extfile work/self.ext \
  -out self_signed.crt 2>/dev/null

# An expired leaf needs dates in the past, which only `openssl ca` sets.
key expired.key
openssl req -new -key expired.key -subj "/O=norvo tests/CN=localhost" -out work/expired.csr 2>/dev/null
leaf_ext localhost >work/expired.ext
: >work/index.txt
echo 1000 >work/serial
cat >work/ca.cnf <<X
[ca]
default_ca = test
[test]
dir = $PWD/work
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
default_md = sha256
policy = anything
unique_subject = no
[anything]
organizationName = optional
commonName = supplied
X
openssl ca -batch -config work/ca.cnf -cert ca.crt -keyfile ca.key -in work/expired.csr \
  -startdate 20200101000000Z -enddate 20200201000000Z -extfile work/expired.ext -notext \
  -out expired.crt 2>/dev/null
rm -rf work ca.srl
chmod 600 ./*.key
