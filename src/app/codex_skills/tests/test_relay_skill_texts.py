"""The relay skill's texts that cannot run here.

Debian has no PowerShell and Wine's powershell.exe is a stub, so the .ps1 is
checked as text: its parameters, messages, curl.exe calls and bracket balance.
SKILL.md is checked for the command lines and facts the agent relies on.
"""
import re
import unittest

from skill_sandbox import SKILLS

PS1 = SKILLS / "imagegen-relay" / "scripts" / "imagegen_relay.ps1"
SKILL_MD = SKILLS / "imagegen-relay" / "SKILL.md"


def strip_code(text, keep_strings=False):
    """PowerShell code without its comments and, unless kept, its string contents."""
    out, i = [], 0
    while i < len(text):
        if text.startswith("<#", i):
            i = text.index("#>", i) + 2
        elif text[i] == "#":
            i = text.find("\n", i) if "\n" in text[i:] else len(text)
        elif text[i] == "'":
            start = i
            i += 1
            while not (text[i] == "'" and text[i + 1:i + 2] != "'"):
                i += 2 if text[i] == "'" else 1
            i += 1
            out.append(text[start:i] if keep_strings else "''")
        elif text[i] == '"':
            start = i
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "`" else 1
            i += 1
            out.append(text[start:i] if keep_strings else '""')
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class PowerShellScriptText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.raw = PS1.read_bytes()
        cls.text = cls.raw.decode("ascii").replace("\r\n", "\n")
        cls.code = strip_code(cls.text)
        cls.code_with_strings = strip_code(cls.text, keep_strings=True)

    def test_crlf_throughout_with_a_final_line_break(self):
        self.assertTrue(self.raw.endswith(b"\r\n"))
        self.assertEqual(self.raw.count(b"\n"), self.raw.count(b"\r\n"))
        self.assertEqual(self.raw.count(b"\r"), self.raw.count(b"\r\n"))

    def test_parameters(self):
        param_block = re.search(r"\[CmdletBinding\(\)\]\nparam\((.*?)\n\)\n", self.text, re.S).group(1)
        compact = re.sub(r"\s+", " ", param_block).strip()
        self.assertEqual(compact, (
            "[Parameter(Mandatory = $true, Position = 0)] [ValidateSet('generate', 'edit')] [string]$Mode, "
            "[Parameter(Mandatory = $true)] [string]$Prompt, "
            "[string[]]$InputPath"))

    def test_messages(self):
        for message in [
            '"Image API is not configured: $Path"',
            "'Image API configuration is incomplete'",
            "'curl.exe was not found'",
            "'edit requires at least one input image'",
            '"Image API request failed (curl $code) $detail"',
            "'Image API returned invalid JSON'",
            "'Image API response did not contain an image payload'",
            "'Image API returned an unsupported image URL'",
            '"Image URL download failed (curl $code)"',
            "'Image API returned invalid base64 image data'",
            "'Generated image file is empty'",
            "'Image API payload is not a supported image file'",
        ]:
            with self.subTest(message):
                self.assertIn(message, self.text)

    def test_curl_requests(self):
        for fragment in [
            "$CurlOptions = @('--silent', '--show-error', '--fail', '--globoff', '--max-time', '180')",
            "'-F', \"model=<$modelFile\", '-F', \"prompt=<$promptFile\"",
            "$field = 'image[]'",
            "if ($InputPath.Count -eq 1) { $field = 'image' }",
            "'-F', \"$field=@$upload;type=$type\"",
            "(Get-EndpointUri '/images/edits')",
            "'-H', 'Content-Type: application/json', '--data-binary', \"@$bodyFile\"",
            "(Get-EndpointUri '/images/generations')",
            "@('--silent', '--show-error', '--fail', '--location', '--globoff', '--max-time', '180', '-o', $Target, $uri.AbsoluteUri)",
            "$DefaultModel = 'gpt-image-2'",
            "[ordered]@{ model = $Config.Model; prompt = $Prompt } | ConvertTo-Json -Compress",
        ]:
            with self.subTest(fragment):
                self.assertIn(fragment, self.text)

    def test_the_key_reaches_curl_only_on_standard_input(self):
        self.assertIn("$AuthHeader | & $script:Curl @Arguments -H '@-' --stderr $ErrorFile | Out-Null", self.text)
        header_values = re.findall(r"-H'?,?\s+(\S+)", self.code_with_strings)
        self.assertEqual(sorted(set(header_values)), ["'@-'", "'Content-Type:"])
        bearer_lines = [line.strip() for line in self.text.splitlines() if "Bearer" in line]
        self.assertEqual(bearer_lines, [
            "$header = 'Authorization: Bearer ' + $script:Config.ApiKey",
            "$code = Invoke-Curl $arguments ('Authorization: Bearer ' + $Config.ApiKey) $errorFile",
        ])
        # Only an API-origin download carries the header.
        self.assertIn("if ($uri.Scheme -eq $base.Scheme -and $uri.Host -eq $base.Host -and $uri.Port -eq $base.Port) {",
                      self.text)

    def test_image_file_is_renamed_from_tmp_and_temporaries_always_go(self):
        self.assertIn("'image-' + (Get-Date -Format 'yyyyMMdd-HHmmss') + '-' + [guid]::NewGuid().ToString('N').Substring(0, 8)", self.text)
        self.assertIn("$TempImage = Join-Path $outputDir ($stem + '.tmp')", self.text)
        self.assertIn("[System.IO.File]::Move($TempImage, $final)", self.text)
        self.assertIn("Join-Path $codexHome 'generated_images\\relay'", self.text)
        finally_block = self.text[self.text.rindex("} finally {"):]
        self.assertIn("Remove-Item -LiteralPath $TempImage -Force", finally_block)
        self.assertIn("Remove-Item -LiteralPath $script:Work -Recurse -Force", finally_block)
        self.assertIn("Write-Error -Message $_.Exception.Message", self.text)
        self.assertTrue(self.text.endswith("if ($failed) { exit 1 }\nexit 0\n"))

    def test_output_lines(self):
        self.assertIn("$shown = $final.Replace('\\', '/')", self.text)
        self.assertIn('Write-Output "![preview]($shown)"\n    Write-Output $shown\n', self.text)

    def test_brackets_balance(self):
        stack = []
        for line_number, line in enumerate(self.code.splitlines(), 1):
            for char in line:
                if char in "([{":
                    stack.append((char, line_number))
                elif char in ")]}":
                    self.assertTrue(stack, f"unopened {char} on line {line_number}")
                    opened, _ = stack.pop()
                    self.assertEqual(opened + char, {"(": "()", "[": "[]", "{": "{}"}[opened],
                                     f"{opened} closed by {char} on line {line_number}")
        self.assertEqual(stack, [])


class RelaySkillDescription(unittest.TestCase):
    def test_states_the_commands_and_rules(self):
        text = SKILL_MD.read_text(encoding="utf-8")
        for fragment in [
            "powershell -NoProfile -WindowStyle Hidden -ExecutionPolicy Bypass -File scripts/imagegen_relay.ps1 generate -Prompt ",
            "scripts/imagegen_relay.ps1 edit -Prompt ",
            "-InputPath @(",
            "-Command ",
            "python scripts/imagegen_relay.py generate --prompt ",
            "python scripts/imagegen_relay.py edit --prompt ",
            "--input /Users/me/Pictures/mug.png --input ",
            "`imagegen-relay.json`",
            "`CODEX_HOME`",
            "`generated_images/relay/`",
            "![preview](",
            "`gpt-image-2`",
            "`image[]`",
            "`b64_json`, `base64`, `image_base64` or `image`",
            "`url` / `image_url`",
            "`result`",
            "`data:image/...;base64,`",
            "Never print, echo or quote the API key, and never print base64 image data",
        ]:
            with self.subTest(fragment):
                self.assertIn(fragment, text)


if __name__ == "__main__":
    unittest.main()
