#!/usr/bin/env python3
# Stands in for Windows PowerShell answering the signature-check script: it
# finds the package the script names, has osslsigncode verify it against the
# CA in "trusted-ca.pem" beside this file, and prints what
# Get-AuthenticodeSignature would: status Valid, NotSigned, HashMismatch or
# NotTrusted, the signer's subject and issuer in Windows' "CN=..., O=..."
# order, and its SHA-1 thumbprint. A missing package or a script without the
# module import fails as the cmdlet would, with a non-zero exit.
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

QUOTES = "'\u2018\u2019\u201a\u201b"


def literal_path(script):
    marker = "Get-AuthenticodeSignature -LiteralPath "
    start = script.find(marker)
    if start < 0 or script[start + len(marker)] not in QUOTES:
        return None
    i = start + len(marker) + 1
    out = []
    while i < len(script):
        c = script[i]
        if c in QUOTES:
            if i + 1 < len(script) and script[i + 1] in QUOTES:
                out.append(script[i + 1])
                i += 2
                continue
            return "".join(out)
        out.append(c)
        i += 1
    return None


def windows_name(slashed):
    # osslsigncode prints "/O=Org/CN=Name" in certificate order; Windows
    # prints the most specific part first.
    parts = [p for p in slashed.strip().split("/") if p]
    return ", ".join(reversed(parts))


def openssl(args, pem):
    return subprocess.run(["openssl"] + args, input=pem.encode(), capture_output=True)


def signer_facts(package):
    """Subject, issuer and thumbprint of the signing certificate, read from
    the signature itself (a damaged package still names its signer)."""
    with tempfile.TemporaryDirectory() as folder:
        signature = os.path.join(folder, "signature.pem")
        got = subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", package, "-out", signature],
                             capture_output=True)
        if got.returncode != 0:
            return "", "", ""
        with open(signature) as f:
            listed = openssl(["pkcs7", "-print_certs"], f.read()).stdout.decode()
    certs = []
    for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", listed, re.S):
        names = openssl(["x509", "-noout", "-subject", "-issuer", "-nameopt", "compat"], pem).stdout.decode()
        subject = re.search(r"^subject=(.*)$", names, re.M).group(1)
        issuer = re.search(r"^issuer=(.*)$", names, re.M).group(1)
        der = openssl(["x509", "-outform", "DER"], pem).stdout
        certs.append((subject, issuer, hashlib.sha1(der).hexdigest().upper()))
    issuers = {issuer for _, issuer, _ in certs}
    for subject, issuer, thumbprint in certs:
        if subject not in issuers or subject == issuer and len(certs) == 1:
            return windows_name(subject), windows_name(issuer), thumbprint
    return "", "", ""


def main():
    script = sys.argv[-1] if len(sys.argv) > 1 else ""
    if "Import-Module $securityModule -ErrorAction Stop" not in script:
        sys.stderr.write("stand-in: the security module was not imported\n")
        return 1
    package = literal_path(script)
    if package is None:
        sys.stderr.write("stand-in: no -LiteralPath in the script\n")
        return 1
    if not os.path.isfile(package):
        sys.stderr.write("Get-AuthenticodeSignature : Cannot find path '%s' because it does not exist.\n" % package)
        return 1
    ca = os.path.join(os.path.dirname(os.path.abspath(__file__)), "trusted-ca.pem")
    run = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", package], capture_output=True, text=True)
    output = run.stdout + run.stderr
    subject, issuer, thumbprint = signer_facts(package)
    if run.returncode == 0:
        status, message = "Valid", "Signature verified."
    elif "Unable to extract existing signature" in output:
        status, message = "NotSigned", "The file %s is not digitally signed." % package
    elif "MISMATCH" in output:
        status = "HashMismatch"
        message = ("The contents of file %s might have been changed by an unauthorized user or process, because "
                   "the hash of the file does not match the hash stored in the digital signature." % package)
    else:
        status = "NotTrusted"
        message = ("A certificate chain processed, but terminated in a root certificate which is not trusted by "
                   "the trust provider.")
    print(json.dumps({"status": status, "statusMessage": message, "subject": subject, "issuer": issuer,
                      "thumbprint": thumbprint}, separators=(",", ":")))
    return 0


sys.exit(main())
