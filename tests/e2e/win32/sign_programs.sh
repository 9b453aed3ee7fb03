#!/bin/sh
# Signs the programs of a folder's unsigned/ with throwaway certificates, as the release signs
# update.exe (osslsigncode, Authenticode, SHA-256): a root made here, and under it three signers,
# each into a folder of its name:
#   publisher  the installation's publisher
#   renewed    the same subject with a new key, as a publisher's renewed certificate has
#   other      another publisher's subject
# Run on the host by the Wine tests, which Wine neither waits for nor tells the exit code: the
# last thing it writes is the file "done" ("signed", or what failed, and the tools' output).
# Usage: sign_programs.sh <folder>
folder=$1
PATH=/usr/bin:/bin
export PATH
log=$folder/sign.log
finish() {  # outcome
    printf '%s\n' "$1" >>"$log"
    cp "$log" "$folder/done.part" && mv "$folder/done.part" "$folder/done"
    exit 0
}
: >"$log"
for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || finish "$tool is not installed"
done
keys=$folder/keys
mkdir -p "$keys" || finish "no folder for the keys"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/O=Update Test/CN=Update Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$keys/root.key" -out "$keys/root.pem" >>"$log" 2>&1 || finish "no root"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$keys/signer.cnf"
signer() {  # name, subject
    openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" \
        >>"$log" 2>&1 &&
        openssl x509 -req -in "$keys/$1.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" \
            -set_serial "0x$(openssl rand -hex 8)" -days 1 -extfile "$keys/signer.cnf" \
            -out "$keys/$1.pem" >>"$log" 2>&1
}
signer publisher "/O=Tavlo Test/CN=Tavlo Test Publisher" || finish "no publisher"
signer renewed "/O=Tavlo Test/CN=Tavlo Test Publisher" || finish "no renewed certificate"
signer other "/O=Other Test/CN=Other Test Publisher" || finish "no other publisher"

for name in publisher renewed other; do
    mkdir -p "$folder/$name" || finish "no folder for $name"
    for program in "$folder"/unsigned/*; do
        osslsigncode sign -certs "$keys/$name.pem" -key "$keys/$name.key" -ac "$keys/root.pem" \
            -h sha256 -n "Tavlo test program" -in "$program" \
            -out "$folder/$name/$(basename "$program")" >>"$log" 2>&1 ||
            finish "osslsigncode could not sign $program for $name"
    done
done
finish signed
