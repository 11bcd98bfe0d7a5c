// The signature check: the verdict rules, the answers of a recorded
// PowerShell, and real signed packages judged by a stand-in that verifies
// with osslsigncode against a CA made for the test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/authenticode.h"
#include "codex-win-engine/src/process.h"
#include "codex-win-engine/src/publisher_id.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using nlohmann::json;
using tvq::log::Level;
using tvq::win_engine::test_support::StandInPowerShell;

// Swaps the lower-case "cn=" for "CN=" and keeps the rest. The substr(3) relies on the constant
// starting with exactly those three characters, which
// UnconfiguredBuildTrustsAPlaceholderNoSignerCarries checks.
const std::string publisher = "CN=" + std::string(we::codex_publisher_subject.substr(3));
const std::string marketplace_issuer =
    "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";

// The comparison ignores case but nothing else: a blank before or after, a line end or a missing
// letter makes the status fail.
TEST(AuthenticodeRules, StatusIsValidInAnyCaseAndUntrimmed) {
  for (const char* status : {"Valid", "valid", "VALID", "vAlId"}) EXPECT_TRUE(we::authenticode_status_trusted(status));
  for (const char* status : {"Valid ", " Valid", "NotSigned", "HashMismatch", "", "Valid\n", "Vali"}) {
    EXPECT_FALSE(we::authenticode_status_trusted(status)) << status;
  }
}

TEST(AuthenticodeRules, SignerMustBeThePublisherUnderTheMarketplaceCa) {
  // The expected subject is handed in lower case, while the cases below spell the signer's subject
  // both ways, so the rule has to ignore case.
  const std::string expected = "cn=12345678-abcd-ef01-2345-6789abcdef01";
  struct Case {
    std::string subject;
    std::string issuer;
    bool publisher;
  };
  // The accepted rows show what may vary: case, outer blanks, the order of the issuer's parts, and
  // empty parts between commas. The issuer's common name may stop at "Microsoft Marketplace CA" or
  // go on with "G 024", but "Microsoft Marketplace C" is too short. The organisation gets no such
  // freedom: "Microsoft Corp" and "Microsoft Corporations" both fail.
  const Case cases[] = {
      {"CN=12345678-ABCD-EF01-2345-6789ABCDEF01", marketplace_issuer, true},
      {"  cn=12345678-abcd-ef01-2345-6789abcdef01 \t", "o=microsoft corporation,cn=microsoft marketplace ca g 024",
       true},
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", " , CN=Microsoft Marketplace CA,,O=Microsoft Corporation ,", true},
      // A second attribute, another GUID, a shortened one.
      {"CN=12345678-abcd-ef01-2345-6789abcdef01, CN=Other", marketplace_issuer, false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef02", marketplace_issuer, false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef0", marketplace_issuer, false},
      {"", marketplace_issuer, false},
      // The issuer needs both parts, the organisation exactly.
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", "CN=Microsoft Marketplace CA G 024", false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", "CN=Microsoft Marketplace CA G 024, O=Microsoft Corp", false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporations",
       false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", "CN=Microsoft Marketplace C, O=Microsoft Corporation", false},
      {"CN=12345678-abcd-ef01-2345-6789abcdef01", "CN=Contoso CA, O=Contoso", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(we::authenticode_signer_is_publisher(c.subject, c.issuer, expected), c.publisher)
        << c.subject << " / " << c.issuer;
  }
}

TEST(AuthenticodeRules, UnconfiguredBuildTrustsAPlaceholderNoSignerCarries) {
  // The length is 3 for "cn=" plus 36 for a GUID written with hyphens (32 digits and 4 hyphens).
  // This pins the shape of the constant, not its value.
  EXPECT_EQ(we::codex_publisher_subject.size(), 39u);
  EXPECT_TRUE(we::codex_publisher_subject.starts_with("cn="));
}

TEST(AuthenticodeScript, Golden) {
  // The apostrophe in the path must come out doubled, because the script puts the path in a
  // single-quoted PowerShell string, where a lone one would end it. -LiteralPath keeps brackets in
  // a file name from acting as wildcards. The checks on SignerCertificate give empty strings for a
  // file without a signature, and 'Stop' turns a cmdlet error into a failed run.
  EXPECT_EQ(we::authenticode_script(tvq::platform::path_from_utf8("C:\\Downloads\\it's.msix")),
            "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
            "$ErrorActionPreference = 'Stop'\n"
            "$securityModule = Join-Path $env:WINDIR "
            "'System32\\WindowsPowerShell\\v1.0\\Modules\\Microsoft.PowerShell.Security\\Microsoft.PowerShell."
            "Security.psd1'\n"
            "Import-Module $securityModule -ErrorAction Stop\n"
            "$sig = Get-AuthenticodeSignature -LiteralPath 'C:\\Downloads\\it''s.msix'\n"
            "\n"
            "@{\n"
            "  status = [string]$sig.Status\n"
            "  statusMessage = [string]$sig.StatusMessage\n"
            "  subject = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Subject } else { '' }\n"
            "  issuer = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Issuer } else { '' }\n"
            "  thumbprint = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Thumbprint } else { '' }\n"
            "} | ConvertTo-Json -Compress\n");
}

TEST_F(StandInPowerShell, AuthenticodeReadsTheAnswer) {
  tvq::testing::LogCapture log;
  // Two answers are queued, one for each call below. The second is valid JSON with unsuitable
  // values: a status with a trailing blank, a null, a number, an array, and no thumbprint at all.
  answers(json::array({{{"stdout", json{{"status", "Valid"},
                                        {"statusMessage", "Signature verified."},
                                        {"subject", " " + publisher + " "},
                                        {"issuer", marketplace_issuer},
                                        {"thumbprint", "AB12"}}
                                       .dump()}},
                       {{"stdout", R"({"status":"Valid ","statusMessage":null,"subject":7,"issuer":["x"]})"}}}));
  // The test writes no codex.msix; the verdict comes from the recorded answer alone.
  const auto good = we::verify_authenticode(sandbox.root() / "codex.msix");
  ASSERT_TRUE(good) << good.error().display();
  // The two verdicts come first, then the texts as PowerShell gave them. The blanks around the
  // subject stay in the report although the publisher rule ignores them.
  EXPECT_EQ(*good, (tvq::records::AuthenticodeReport{true, true, "Valid", "Signature verified.", " " + publisher + " ",
                                                      marketplace_issuer, "AB12"}));
  EXPECT_TRUE(log.has(Level::Info, "Authenticode verification start"));
  // The log line also carries the subject untrimmed, hence the blank after "signer=" and the one
  // at the end.
  EXPECT_TRUE(log.has(Level::Info, "Authenticode verification passed signer= " + publisher + " "));
  // The whole script travels as one argument after -Command, so its line breaks and quotes need no
  // further escaping here.
  EXPECT_EQ(calls().at(0), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                     we::authenticode_script(sandbox.root() / "codex.msix")}));

  // Values of the wrong type or missing keys become empty strings rather than an error. "Valid "
  // with its blank is kept as the status but does not count as valid, so both verdicts are false.
  const auto odd = we::verify_authenticode(sandbox.root() / "codex.msix");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (tvq::records::AuthenticodeReport{false, false, "Valid ", "", "", "", ""}));
  // A refused signature is logged as an error even though the call returns a report. The two
  // blanks before "subject=" are the one inside the status and the separator.
  EXPECT_TRUE(log.has(Level::Error, "Authenticode verification failed error=status=Valid  subject="));
}

TEST_F(StandInPowerShell, AuthenticodeFailures) {
  tvq::testing::LogCapture log;
  // The first answer is a script that exits with 1 and explains itself on stderr; the second
  // prints text that is not JSON.
  answers(json::array({{{"stderr", "  Import-Module : not found\r\n"}, {"exit", 1}}, {{"stdout", "status: Valid"}}}));
  const auto failed = we::verify_authenticode(sandbox.root() / "codex.msix");
  ASSERT_FALSE(failed);
  // The error quotes stderr with its outer blanks and line end removed.
  EXPECT_EQ(failed.error().display(),
            "Authenticode verification error: Get-AuthenticodeSignature failed: Import-Module : not found");
  EXPECT_TRUE(log.has(Level::Error, "Authenticode verification failed error=Authenticode verification error: "
                                    "Get-AuthenticodeSignature failed: Import-Module : not found"));
  const auto garbled = we::verify_authenticode(sandbox.root() / "codex.msix");
  ASSERT_FALSE(garbled);
  // The text after the prefix is the JSON parser's own wording, so just the prefix is compared.
  EXPECT_TRUE(garbled.error().display().starts_with("Authenticode verification error: PowerShell JSON: "))
      << garbled.error().display();
}

TEST_F(StandInPowerShell, AuthenticodeWithoutPowerShell) {
  // Where a system program folder exists, emptying PATH would not keep a PowerShell from being
  // found, so the case cannot be set up there.
  if (tvq::platform::system_program_folder()) GTEST_SKIP() << "Windows always has a system PowerShell to try";
  fs::remove(folder / "powershell.exe");
  sandbox.set_env("PATH", tvq::platform::path_to_utf8(sandbox.root()));
  const auto missing = we::verify_authenticode(sandbox.root() / "codex.msix");
  ASSERT_FALSE(missing);
  // "spawn failed" sets a program that could not be started apart from a script that ran and
  // returned an error. The system's reason after it varies, so it is left out of the comparison.
  EXPECT_TRUE(missing.error().display().starts_with("Authenticode verification error: Get-AuthenticodeSignature: "
                                                    "spawn failed: "))
      << missing.error().display();
}

// ---- real signatures ----

#ifndef _WIN32

// Runs a tool of this machine; its output, or a failed test.
std::string run_tool(const std::vector<std::string>& argv) {
  // The first element is the program and the rest its arguments, so argv must not be empty.
  we::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  // Sixty seconds bound the run, so a tool that hangs, for instance at a prompt, cannot block the
  // test for good. The other limit is left unset.
  auto run = we::run_with_deadline(command, {std::nullopt, std::chrono::seconds(60)});
  if (!run) {
    // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile
    // in a function returning a string. The test is marked failed but goes on with an empty
    // output.
    ADD_FAILURE() << argv.front() << ": " << we::child_error_text(run.error());
    return {};
  }
  // A non-zero exit marks the test failed and still returns the output. Callers do not stop, so
  // one failed openssl step can bring further failures after it; the first one reported is the
  // cause.
  if (run->exit_code != 0) ADD_FAILURE() << argv.front() << " failed: " << run->stderr_bytes << run->stdout_bytes;
  return run->stdout_bytes;
}

// Replaces the recorded answers with a script that judges real packages, and makes two certificate
// chains for it. Both signers carry the publisher's subject and differ in the CA above them, so
// the tests can tell a check of the name from a check of the chain.
class SignedPackages : public StandInPowerShell {
 protected:
  // The order matters: the folder must exist before openssl writes into it, and each CA must be
  // made before the signer it issues. The member ca is already set when this body runs.
  SignedPackages() {
    const std::string tools = tvq::platform::path_to_utf8(sandbox.root() / "ca");
    fs::create_directories(sandbox.root() / "ca");
    const char* source = std::getenv("TVQ_SOURCE_DIR");
    // ASSERT macros cannot be used in a constructor, so a missing variable is thrown; GoogleTest
    // reports the exception as a failure of the test.
    if (source == nullptr) throw std::runtime_error("TVQ_SOURCE_DIR is not set");
    fs::remove(folder / "powershell.exe");
    fs::copy_file(fs::path(source) / "codex-win-engine" / "tests" / "stand_in_authenticode.py",
                  folder / "powershell.exe");
    // The copy is started as a program, so it needs the execute permission whatever the source
    // file had.
    fs::permissions(folder / "powershell.exe", fs::perms::owner_all);

    make_ca("marketplace", "/O=Microsoft Corporation/CN=Microsoft Marketplace CA G 024");
    make_ca("foreign", "/O=Contoso/CN=Contoso Code Signing CA");
    make_signer("publisher", "marketplace");
    make_signer("stranger", "foreign");
    fs::copy_file(ca / "marketplace.pem", folder / "trusted-ca.pem");
  }

  // Makes a self-signed root that lasts two days. -nodes leaves the key without a passphrase, so
  // no later step asks for one, and CA:TRUE with keyCertSign lets the root issue the signer
  // certificates.
  void make_ca(const std::string& name, const std::string& subject) {
    run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file(name + ".key"), "-out",
              file(name + ".pem"), "-days", "2", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }

  // Makes a key and a request, then has the named CA sign it; make_ca must have run for that
  // issuer. The files left in the ca folder are found again by the signer's name.
  void make_signer(const std::string& name, const std::string& issuer) {
    // Marks the certificate as an end certificate for code signing. The file is rewritten with the
    // same text for each signer.
    tvq::testing::write_file(ca / "signer.ext",
                             "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                             "extendedKeyUsage=codeSigning\n");
    // The subject is the publisher's for each signer, the foreign one included.
    run_tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", file(name + ".key"), "-out",
              file(name + ".csr"), "-subj", "/" + publisher});
    // The fixed serial number 7 does not clash, because serial numbers need to be unique per
    // issuer and each CA here issues one certificate.
    run_tool({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file(issuer + ".pem"), "-CAkey",
              file(issuer + ".key"), "-set_serial", "7", "-out", file(name + ".pem"), "-days", "2", "-extfile",
              file("signer.ext")});
  }

  std::string file(const std::string& name) const { return tvq::platform::path_to_utf8(ca / name); }

  // A small package with what a signer needs: manifest, block map, content types.
  fs::path unsigned_package(const std::string& name) const {
    const fs::path path = sandbox.root() / name;
    // The 4096 bytes of 'c' must lie uncompressed in the archive, since VerdictsOfRealSignatures
    // looks for a run of them in the raw file in order to change one.
    tvq::testing::write_zip(
        path, {{"AppxManifest.xml",
                R"(<?xml version="1.0" encoding="UTF-8"?><Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"><Identity Name="OpenAI.Codex" Publisher="CN=x" Version="1.0.0.0"/></Package>)",
                true},
               {"app/Codex.exe", std::string(4096, 'c'), false},
               {"AppxBlockMap.xml",
                R"(<?xml version="1.0" encoding="UTF-8"?><BlockMap xmlns="http://schemas.microsoft.com/appx/2010/blockmap" HashMethod="http://www.w3.org/2001/04/xmlenc#sha256"></BlockMap>)",
                true},
               {"[Content_Types].xml",
                R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/vnd.ms-appx.manifest+xml"/></Types>)",
                true}});
    return path;
  }

  // Writes the unsigned package under "plain-" and the name, then signs it into a second file, so
  // input and output never share a path. The signer is a name given to make_signer before.
  fs::path signed_package(const std::string& name, const std::string& signer) const {
    const fs::path plain = unsigned_package("plain-" + name);
    const fs::path out = sandbox.root() / name;
    run_tool({"osslsigncode", "sign", "-certs", file(signer + ".pem"), "-key", file(signer + ".key"), "-in",
              tvq::platform::path_to_utf8(plain), "-out", tvq::platform::path_to_utf8(out)});
    return out;
  }

  std::string thumbprint(const std::string& signer) const {
    std::string text = run_tool({"openssl", "x509", "-in", file(signer + ".pem"), "-noout", "-fingerprint", "-sha1"});
    std::string hex;
    // Takes what follows the '=' and drops the colons: "sha1 Fingerprint=AB:12" gives "AB12".
    // Cutting off the label matters because letters such as its 'a', 'F' and 'e' are hex digits
    // too. With an empty output, npos + 1 wraps to 0 and the result is empty.
    for (const char c : text.substr(text.find('=') + 1)) {
      // The cast is needed because isxdigit is undefined for negative values, which a plain char
      // can hold.
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    return hex;
  }

  // Initialised after the base class, so sandbox is ready, and before the constructor body, which
  // uses it through file().
  const fs::path ca = sandbox.root() / "ca";
};

// Calls osslsigncode directly, without verify_authenticode, so that a machine whose tool cannot
// handle MSIX gets a message saying so rather than puzzling verdicts in the next test.
TEST_F(SignedPackages, OsslsigncodeVerifiesAnMsix) {
  const fs::path package = signed_package("check.msix", "publisher");
  we::Command verify;
  verify.program = "osslsigncode";
  verify.args = {"verify", "-CAfile", file("marketplace.pem"), "-in", tvq::platform::path_to_utf8(package)};
  const auto run = we::run_with_deadline(verify, {std::nullopt, std::chrono::seconds(60)});
  ASSERT_TRUE(run && run->exit_code == 0)
      << "osslsigncode cannot sign and verify an MSIX package here (2.9 or later is needed; Debian 12 has 2.5 in "
         "main, 2.9 in backports)";
}

TEST_F(SignedPackages, VerdictsOfRealSignatures) {
  // The apostrophe and the blank in the name send a path that needs quoting through the script for
  // real.
  const fs::path good = signed_package("Codex's package.msix", "publisher");
  const fs::path tampered = signed_package("tampered.msix", "publisher");
  {
    // Changes a single byte of the packaged program in place. The length stays the same, so the
    // archive's offsets still hold and the signature is still found, but the content no longer
    // matches its hash.
    std::string bytes = tvq::testing::read_file(tampered);
    const auto at = bytes.find(std::string(64, 'c'));
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'd';
    tvq::testing::write_file(tampered, bytes);
  }
  const fs::path plain = unsigned_package("unsigned.msix");
  const fs::path foreign = signed_package("foreign.msix", "stranger");
  // The common name comes first here, the reverse of the order in the -subj text given to make_ca.
  const std::string issuer = "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation";

  struct Case {
    fs::path package;
    std::string status;
    bool trusted;
    bool publisher;
    std::string issuer;
    std::string thumbprint;
  };
  // The two verdicts are independent. The changed package still names the right publisher and
  // issuer but has lost its valid status, while the foreign one has the right subject under the
  // wrong issuer. An unsigned package has no certificate, so its texts are empty.
  const Case cases[] = {
      {good, "Valid", true, true, issuer, thumbprint("publisher")},
      {tampered, "HashMismatch", false, true, issuer, thumbprint("publisher")},
      {plain, "NotSigned", false, false, "", ""},
      {foreign, "NotTrusted", false, false, "CN=Contoso Code Signing CA, O=Contoso", thumbprint("stranger")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package.filename().string());
    const auto report = we::verify_authenticode(c.package);
    // Even a refused signature must give a report; an error is kept for checks that could not be
    // carried out.
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->status, c.status);
    EXPECT_EQ(report->trusted, c.trusted);
    EXPECT_EQ(report->publisher_is_openai, c.publisher);
    // An empty thumbprint marks the unsigned package. The other three show the same subject, as
    // both signers were given it.
    EXPECT_EQ(report->subject, c.thumbprint.empty() ? "" : publisher);
    EXPECT_EQ(report->issuer, c.issuer);
    EXPECT_EQ(report->thumbprint, c.thumbprint);
  }

  // A file that does not exist is an error and not a NotSigned report, so callers can tell the two
  // apart.
  const auto missing = we::verify_authenticode(sandbox.root() / "gone.msix");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with(
      "Authenticode verification error: Get-AuthenticodeSignature failed: Get-AuthenticodeSignature : Cannot find "
      "path"))
      << missing.error().display();
}

#endif

}  // namespace
