#!/usr/bin/env bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256):
# a signing command a deployment can name in the build setting
# TVQ_SIGN_COMMAND ("bash <repo>/scripts/sign-windows.sh"). The file is
# signed into a copy that then replaces it, so a failed signing leaves it
# as it was and fails the build.
#   TVQ_SIGN_PKCS12          the code-signing certificate with its key (.pfx/.p12)
#   TVQ_SIGN_PASSWORD_FILE   a file holding its password (optional)
#   TVQ_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service (optional)
set -euo pipefail
file=${1:?usage: sign-windows.sh <program.exe>}
: "${TVQ_SIGN_PKCS12:?TVQ_SIGN_PKCS12 names the certificate to sign with}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(sign -pkcs12 "$TVQ_SIGN_PKCS12" -h sha256 -n Tessarin)
if [[ -n ${TVQ_SIGN_PASSWORD_FILE:-} ]]; then args+=(-readpass "$TVQ_SIGN_PASSWORD_FILE"); fi
if [[ -n ${TVQ_SIGN_TIMESTAMP_URL:-} ]]; then args+=(-ts "$TVQ_SIGN_TIMESTAMP_URL"); fi
osslsigncode "${args[@]}" -in "$file" -out "$work/signed.exe" >/dev/null
cp "$work/signed.exe" "$file.signing"
mv "$file.signing" "$file"
