"""imagegen_relay.py run for real against a loopback image API in a fresh home."""
import json
import re
import unittest
from pathlib import Path

from fake_image_api import AVIF, GIF, JPEG, NOT_AN_IMAGE, PNG, WEBP, FakeImageApi, b64, multipart_parts
from skill_sandbox import RELAY_SCRIPT, SkillSandbox

KEY = "sk-relay-test-9f8e7d"


class RelayScriptTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = SkillSandbox()
        self.addCleanup(self.sandbox.close)
        self.api = FakeImageApi()
        self.addCleanup(self.api.close)
        self.sandbox.write_relay({"api_key": KEY, "base_url": self.api.base_url + "/v1/", "model": "relay-model"})

    def run_relay(self, *args, env=None):
        result = self.sandbox.run(RELAY_SCRIPT, *args, env=env)
        for secret in (KEY, b64(PNG)):
            self.assertNotIn(secret, result.stdout + result.stderr)
        return result

    def assert_failure(self, result, message):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.strip(), message)

    def assert_saved(self, result, data, extension, home=None):
        self.assertEqual(result.returncode, 0, result.stderr)
        [saved] = self.sandbox.relay_images(home)
        self.assertRegex(saved.name, r"^image-[0-9a-f]{12}%s$" % re.escape(extension))
        self.assertEqual(saved.read_bytes(), data)
        shown = saved.as_posix()
        self.assertEqual(result.stdout, f"![preview]({shown})\n{shown}\n")

    def test_generate_posts_prompt_and_model_and_saves_the_image(self):
        self.api.answer_json("POST", "/v1/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        result = self.run_relay("generate", "--prompt", "a red 杯子")
        self.assert_saved(result, PNG, ".png")
        [request] = self.api.requests
        self.assertEqual(request.headers["Authorization"], "Bearer " + KEY)
        self.assertEqual(request.headers["Content-Type"], "application/json")
        self.assertEqual(json.loads(request.body), {"prompt": "a red 杯子", "model": "relay-model"})

    def test_answer_shapes(self):
        self.api.answer_bytes("/files/photo", JPEG)
        self.api.answer_bytes("/files/banner", WEBP)
        link = self.api.base_url + "/files/photo"
        wrapped = "\n".join(b64(GIF)[i:i + 8] for i in range(0, len(b64(GIF)), 8))
        cases = [
            ("url member", {"data": [{"url": link}]}, JPEG, ".jpg"),
            ("image_url object", {"data": [{"image_url": {"url": link}}]}, JPEG, ".jpg"),
            ("result wrapper", {"created": 1, "result": {"images": [{"b64_json": wrapped}]}}, GIF, ".gif"),
            ("bare link", self.api.base_url + "/files/banner", WEBP, ".webp"),
            ("bare link in output", {"output": [self.api.base_url + "/files/banner"]}, WEBP, ".webp"),
            ("data URL", {"data": ["data:image/avif;base64," + b64(AVIF)]}, AVIF, ".avif"),
            ("data URL in url", {"images": [{"url": "data:image/png;base64," + b64(PNG)}]}, PNG, ".png"),
            ("first usable candidate", {"data": [{"revised_prompt": "x"}, {"base64": b64(PNG)}]}, PNG, ".png"),
        ]
        for name, answer, data, extension in cases:
            with self.subTest(name):
                for old in self.sandbox.relay_images():
                    old.unlink()
                self.api.answer_json("POST", "/v1/images/generations", json.dumps(answer))
                self.assert_saved(self.run_relay("generate", "--prompt", "p"), data, extension)

    def test_edit_with_one_input_uploads_one_image_part(self):
        self.api.answer_json("POST", "/v1/images/edits", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        source = self.sandbox.work / 'shoe "side".JPG'
        source.write_bytes(JPEG)
        result = self.run_relay("edit", "--prompt", "make it blue", "--input", str(source))
        self.assert_saved(result, PNG, ".png")
        [request] = self.api.requests
        self.assertEqual(request.path, "/v1/images/edits")
        self.assertEqual(request.headers["Authorization"], "Bearer " + KEY)
        parts = multipart_parts(request)
        self.assertEqual([(p.name, p.filename, p.content_type, p.data) for p in parts], [
            ("model", None, None, b"relay-model"),
            ("prompt", None, None, b"make it blue"),
            ("image", "shoe _side_.JPG", "image/jpeg", JPEG),
        ])

    def test_edit_with_two_inputs_uploads_image_array_parts_in_order(self):
        self.api.answer_json("POST", "/v1/images/edits", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        first, second = self.sandbox.work / "b-first.webp", self.sandbox.work / "a-second.gif"
        first.write_bytes(WEBP)
        second.write_bytes(GIF)
        result = self.run_relay("edit", "--prompt", "merge", "--input", str(first), "--input", str(second))
        self.assertEqual(result.returncode, 0, result.stderr)
        parts = multipart_parts(self.api.requests[0])
        self.assertEqual([(p.name, p.filename, p.content_type, p.data) for p in parts[2:]], [
            ("image[]", "b-first.webp", "image/webp", WEBP),
            ("image[]", "a-second.gif", "image/gif", GIF),
        ])

    def test_key_goes_only_to_the_api_origin(self):
        storage = FakeImageApi()
        self.addCleanup(storage.close)
        storage.answer_bytes("/img.png", PNG)
        self.api.answer_bytes("/own.jpg", JPEG)
        self.api.redirect("/moved", storage.base_url + "/img.png")
        cases = [
            ("other origin", storage.base_url + "/img.png", PNG, ".png"),
            ("same origin", self.api.base_url + "/own.jpg", JPEG, ".jpg"),
            ("same origin redirected away", self.api.base_url + "/moved", PNG, ".png"),
        ]
        for name, link, data, extension in cases:
            with self.subTest(name):
                for old in self.sandbox.relay_images():
                    old.unlink()
                self.api.answer_json("POST", "/v1/images/generations", json.dumps({"data": [{"url": link}]}))
                self.assert_saved(self.run_relay("generate", "--prompt", "p"), data, extension)
        self.assertEqual(self.api.requests_to("/own.jpg")[0].headers["Authorization"], "Bearer " + KEY)
        self.assertEqual(self.api.requests_to("/moved")[0].headers["Authorization"], "Bearer " + KEY)
        for request in storage.requests:
            self.assertIsNone(request.headers["Authorization"])
        self.assertEqual(len(storage.requests), 2)

    def test_refused_answers(self):
        cases = [
            ("invalid base64", {"data": [{"b64_json": "iVBOR#w0K"}]}, "Image API returned invalid base64 image data"),
            ("unknown bytes", {"data": [{"b64_json": b64(NOT_AN_IMAGE)}]}, "Image API payload is not a supported image file"),
            ("no image", {"data": [{"revised_prompt": "x"}], "created": 1}, "Image API response did not contain an image payload"),
            ("ftp link", {"data": [{"url": "ftp://127.0.0.1/a.png"}]}, "Image API returned an unsupported image URL"),
            ("relative link", {"data": [{"url": "/files/a.png"}]}, "Image API returned an unsupported image URL"),
        ]
        for name, answer, message in cases:
            with self.subTest(name):
                self.api.answer_json("POST", "/v1/images/generations", json.dumps(answer))
                self.assert_failure(self.run_relay("generate", "--prompt", "p"), message)
        self.assertEqual(self.sandbox.relay_images(), [])

    def test_request_failures_name_the_failure_but_not_the_key(self):
        self.api.answer_json("POST", "/v1/images/generations", '{"error":"boom"}', status=500)
        self.assert_failure(self.run_relay("generate", "--prompt", "p"),
                            "独立生图 API 请求失败：HTTP Error 500: Internal Server Error")
        self.api.answer_json("POST", "/v1/images/generations", "<html>")
        result = self.run_relay("generate", "--prompt", "p")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("独立生图 API 请求失败：Expecting value"), result.stderr)

    def test_unsupported_input_extension_is_refused_before_any_request(self):
        source = self.sandbox.work / "scan.bmp"
        source.write_bytes(b"BM")
        self.assert_failure(self.run_relay("edit", "--prompt", "p", "--input", str(source)),
                            "参考图片仅支持 PNG、JPEG、WebP 或 GIF")
        self.assertEqual(self.api.requests, [])

    def test_configuration_rules(self):
        relay_file = self.sandbox.codex_home / "imagegen-relay.json"
        not_configured = f"独立生图 API 尚未配置：{relay_file}"
        cases = [
            ("no file", None, not_configured),
            ("not JSON", "{api_key", not_configured),
            ("not an object", '["x"]', not_configured),
            ("no base_url", {"api_key": KEY, "model": "m"}, not_configured),
            ("no api_key", {"base_url": self.api.base_url}, not_configured),
            ("empty key", {"api_key": "  ", "base_url": self.api.base_url, "model": "m"}, "独立生图 API 配置不完整"),
            ("empty base URL", {"api_key": KEY, "base_url": "/", "model": "m"}, "独立生图 API 配置不完整"),
            ("base URL not http", {"api_key": KEY, "base_url": "file:///etc", "model": "m"}, "独立生图 API 配置不完整"),
            ("key with a line break", {"api_key": KEY + "\nX-Evil: 1", "base_url": self.api.base_url}, "独立生图 API 配置不完整"),
        ]
        for name, config, message in cases:
            with self.subTest(name):
                relay_file.unlink(missing_ok=True)
                if config is not None:
                    self.sandbox.write_relay(config)
                self.assert_failure(self.run_relay("generate", "--prompt", "p"), message)
        self.assertEqual(self.api.requests, [])

    def test_missing_model_sends_the_default_model(self):
        self.sandbox.write_relay({"api_key": KEY, "base_url": self.api.base_url})
        self.api.answer_json("POST", "/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        self.assertEqual(self.run_relay("generate", "--prompt", "p").returncode, 0)
        self.assertEqual(json.loads(self.api.requests[0].body)["model"], "gpt-image-2")

    def test_a_moved_codex_home_holds_the_relay_file_and_the_images(self):
        moved = self.sandbox.root / "moved-codex"
        self.sandbox.write_relay({"api_key": KEY, "base_url": self.api.base_url, "model": ""}, home=moved)
        self.sandbox.write_relay({"api_key": "sk-wrong", "base_url": "http://127.0.0.1:9"})
        self.api.answer_json("POST", "/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        result = self.run_relay("generate", "--prompt", "p", env={"CODEX_HOME": str(moved)})
        self.assert_saved(result, PNG, ".png", home=moved)
        self.assertEqual(self.sandbox.relay_images(), [])
        self.assertEqual(json.loads(self.api.requests[0].body)["model"], "gpt-image-2")

    def test_a_relative_codex_home_is_ignored(self):
        self.api.answer_json("POST", "/v1/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        result = self.run_relay("generate", "--prompt", "p", env={"CODEX_HOME": "relative/codex"})
        self.assert_saved(result, PNG, ".png")

    def test_usage_errors_exit_with_one(self):
        for args in (["edit", "--prompt", "p"], ["draw", "--prompt", "p"], ["generate"]):
            with self.subTest(args):
                result = self.run_relay(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn("usage:", result.stderr)


if __name__ == "__main__":
    unittest.main()
