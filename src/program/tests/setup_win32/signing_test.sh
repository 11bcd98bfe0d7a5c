#!/usr/bin/env bash
# The build's signing step: with no signing command the setup program carries
# no signature; with scripts/sign-windows.sh named, the setup program (and
# the program it packs) carry an Authenticode signature that osslsigncode
# verifies against the signer's certificate; a failing command fails the
# packing. A throwaway certificate stands in for a deployment's.
# Arguments: makensis, setup.nsi, the staged program, the icon, the build's
# setup program, scripts/sign-windows.sh, and whether the build names a
# signing command (1) or not (0).
set -euo pipefail
makensis=$1 script=$2 program=$3 icon=$4 built_setup=$5 signer=$6 build_signs=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "signing_test: $*" >&2; exit 1; }

osslsigncode verify -in "$built_setup" >verify.out 2>&1 || true
if [[ $build_signs == 0 ]] && ! grep -q "No signature found" verify.out; then
  cat verify.out >&2
  fail "the build signed its setup program without a signing command"
fi

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 \
  -subj "/CN=Tessarin test signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
printf 'test password\n' >password
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout file:password
export TVQ_SIGN_PKCS12=$work/signer.p12 TVQ_SIGN_PASSWORD_FILE=$work/password

pack() {  # <sign command> <output>
  "$makensis" -V1 -WX -NOCD -DVERSION=0.5.9 -DPROGRAM="$work/program.exe" -DICON="$icon" \
    -DOUTFILE="$2" -DINSTALL_FOLDER=Tessarin "-DSIGN_COMMAND=$1" "$script"
}
cp "$program" program.exe
bash "$signer" program.exe
pack "bash $signer" "$work/signed-setup.exe" >pack.out 2>&1 || { cat pack.out >&2; fail "packing with a signing command failed"; }
for file in program.exe signed-setup.exe; do
  osslsigncode verify -CAfile cert.pem -in "$file" >verify.out 2>&1 || { cat verify.out >&2; fail "$file: no valid signature"; }
done

if pack false "$work/failed-signing.exe" >pack.out 2>&1; then fail "a failing signing command did not fail the packing"; fi
[[ ! -e failed-signing.exe ]] || fail "a failing signing command left a setup program behind"
echo "signing_test: passed"
