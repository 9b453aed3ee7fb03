#!/usr/bin/env bash
# Checks the signing of update.exe, in a checkout whose dist/ holds an unsigned build of it
# (check_rebuild.sh leaves one): with a throwaway key and self-signed certificate made here, that
# checkout's scripts/package signs update.exe and says so once, and no log shows the password;
# osslsigncode verify accepts the signed program with that certificate as the trusted root, and
# rejects it with another certificate as the root and after one byte of it is flipped; without its
# signature the program is the unsigned build's, byte for byte (the check that the README gives
# for a signed release); and the checkout's own check_packages.sh passes on the signed dist/
# (checksums, contents, and the signed program's whole run in the sample installation under Wine).
#
# Usage: tests/package/check_signing.sh <checkout>. Ends with one summary line, "signing check:
# ...", and exits non-zero when anything fails. Leaves the checkout's dist/ signed.
set -uo pipefail
checkout=$(cd "${1:?usage: check_signing.sh <checkout>}" && pwd) || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/report.sh"

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(update VERSION \([0-9.]*\).*/\1/p' "$checkout/CMakeLists.txt")
zip_name=update-$version-windows-x86_64
program_in_zip=$zip_name/update.exe
unzip -p "$checkout/dist/$zip_name.zip" "$program_in_zip" >"$work/unsigned.exe" ||
    { echo "signing check: no unsigned build in $checkout/dist"; exit 1; }

# The throwaway signer: a key and a self-signed code-signing certificate, and a PKCS#12 file of
# both whose password is in a file. Another certificate serves as a root that must not verify.
certificate() {  # name
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=update test signer $1" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$work/$1.key" -out "$work/$1.pem" 2>"$work/openssl.log"
}
if ! certificate signer || ! certificate stranger; then
    cat "$work/openssl.log"
    exit 1
fi
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$work/password"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.p12" \
    -passout "file:$work/password" || exit 1

echo "== signing: scripts/package with SIGN_PKCS12 in $checkout"
(cd "$checkout" && SIGN_PKCS12="$work/signer.p12" SIGN_PASSWORD_FILE="$work/password" scripts/package) \
    >"$work/package.log" 2>&1
package_rc=$?
[ "$package_rc" -eq 0 ] || { tail -n 30 "$work/package.log"; fail "scripts/package with a key: exit $package_rc"; }
said=$(grep -c '^== Windows: update.exe signed (Authenticode, SHA-256) with signer.p12$' "$work/package.log")
[ "$said" -eq 1 ] || fail "scripts/package with a key says $said times that it signed update.exe, not once"
! grep -q 'not signed' "$work/package.log" || fail "scripts/package with a key says update.exe is not signed"
! grep -rqF "$password" "$work/package.log" "$checkout/build/package-windows" ||
    fail "the password shows in the output or the build folder"

unzip -p "$checkout/dist/$zip_name.zip" "$program_in_zip" >"$work/signed.exe" || fail "no update.exe in the signed ZIP"

verify() {  # program, trusted root; succeeds when osslsigncode accepts the signature
    osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1
}
verify "$work/signed.exe" "$work/signer.pem" ||
    { tail -n 20 "$work/verify.log"; fail "osslsigncode verify rejects the signed update.exe"; }
grep -q 'Message digest algorithm  : SHA256' "$work/verify.log" || fail "the signature's digest is not SHA-256"
verify "$work/signed.exe" "$work/stranger.pem" && fail "osslsigncode verify accepts update.exe under a root that did not sign it"

# One byte of the code, flipped.
cp "$work/signed.exe" "$work/flipped.exe"
offset=$((0x1400))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/flipped.exe" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$work/flipped.exe" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$work/signed.exe" "$work/flipped.exe" && fail "the byte at $offset did not change"
verify "$work/flipped.exe" "$work/signer.pem" && fail "osslsigncode verify accepts update.exe with a flipped byte"

osslsigncode remove-signature -in "$work/signed.exe" -out "$work/removed.exe" >/dev/null 2>&1 ||
    fail "osslsigncode remove-signature failed"
cmp "$work/removed.exe" "$work/unsigned.exe" || fail "the signed update.exe without its signature is not the unsigned build"

"$checkout/tests/package/check_packages.sh" "$checkout/dist" >"$work/check.log" 2>&1 ||
    { cat "$work/check.log"; fail "the package check fails on the signed packages"; }
run=$(sed -n 's/.*in the sample installation: \(Wine [^;]*\);.*/\1/p' "$work/check.log")

summary="update.exe signed, said once; verified with the signer's root, rejected under another root and with a flipped byte"
summary+="; without its signature the unsigned build's bytes; signed package check: ${run:-not passed}"
finish "signing check" "$summary"
