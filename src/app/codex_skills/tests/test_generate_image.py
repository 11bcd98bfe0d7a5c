"""generate_image.py against a loopback image API.

The script is imported as a module so that its clock can be replaced: the
fixed wait before the first poll and the poll interval cost nothing.
"""
import contextlib
import importlib.util
import io
import json
import os
import re
import sys
import time
import unittest
from pathlib import Path
from unittest import mock

from fake_image_api import JPEG, PNG, WEBP, FakeImageApi, b64
from skill_sandbox import GENERATOR_SCRIPT, SkillSandbox

KEY = "sk-generator-test-4c3b2a"
UA = re.compile(r"^Mozilla/5\.0 \(Windows NT 10\.0; Win64; x64\) .*Chrome/")


def load_generator():
    # No __pycache__ beside the shipped script: the skills folder is embedded whole.
    sys.dont_write_bytecode = True
    spec = importlib.util.spec_from_file_location("generate_image", GENERATOR_SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gen = load_generator()


class FakeClock:
    """Stands in for the module's `time`: sleeping only moves the clock."""

    def __init__(self):
        self.now = 1000.0
        self.sleeps = []

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds

    def monotonic(self):
        return self.now

    strftime = staticmethod(time.strftime)


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = SkillSandbox()
        self.addCleanup(self.sandbox.close)
        self.api = FakeImageApi()
        self.addCleanup(self.api.close)
        self.out = self.sandbox.work / "out"
        environ = {k: v for k, v in self.sandbox.env.items() if k.lower() != "codex_home"}
        patcher = mock.patch.dict(os.environ, environ, clear=True)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.clock = FakeClock()
        patcher = mock.patch.object(gen, "time", self.clock)
        patcher.start()
        self.addCleanup(patcher.stop)
        cwd = os.getcwd()
        os.chdir(self.sandbox.work)
        self.addCleanup(os.chdir, cwd)

    def generate(self, *args):
        stdout, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
            code = gen.main(["--output-dir", str(self.out), *args])
        for secret in (KEY, b64(PNG)):
            self.assertNotIn(secret, stdout.getvalue() + stderr.getvalue())
        return code, stdout.getvalue(), stderr.getvalue()

    def assert_saved(self, result, expected):
        """expected: (suffix like "-01.png", bytes) per file, in order."""
        code, stdout, stderr = result
        self.assertEqual(code, 0, stderr)
        lines = stdout.splitlines()
        self.assertEqual(lines[0], "生成完成：")
        self.assertEqual(len(lines) - 1, len(expected), stdout)
        for line, (suffix, data) in zip(lines[1:], expected):
            path = Path(line)
            self.assertTrue(path.is_absolute())
            self.assertEqual(path.parent, self.out)
            self.assertRegex(path.name, r"^image-\d{8}-\d{6}" + re.escape(suffix) + "$")
            self.assertEqual(path.read_bytes(), data)

    def assert_api_headers(self, request, post):
        self.assertEqual(request.headers["Authorization"], "Bearer " + KEY)
        self.assertRegex(request.headers["User-Agent"], UA)
        self.assertEqual(request.headers["Content-Type"], "application/json" if post else None)

    def assert_download_headers(self, request):
        self.assertRegex(request.headers["User-Agent"], UA)
        self.assertIsNone(request.headers["Authorization"])
        self.assertIsNone(request.headers["Content-Type"])

    def use_relay(self, **extra):
        self.sandbox.write_relay({"api_key": KEY, "base_url": self.api.base_url + "/v1/", **extra})

    def test_sync_saves_each_b64_image_with_the_format_extension(self):
        self.use_relay()
        reference = self.sandbox.work / "product.webp"
        reference.write_bytes(WEBP)
        self.api.answer_json("POST", "/v1/images/generations",
                             json.dumps({"data": [{"b64_json": b64(PNG)}, {"b64_json": b64(JPEG)}]}))
        result = self.generate("--prompt", "  白色背景的保温杯  ", "--n", "2", "--size", "3:4",
                               "--quality", "high", "--format", "jpeg", "--image", str(reference))
        self.assert_saved(result, [("-01.jpg", PNG), ("-02.jpg", JPEG)])
        [request] = self.api.requests
        self.assert_api_headers(request, post=True)
        self.assertEqual(json.loads(request.body), {
            "model": "gpt-image-2", "prompt": "白色背景的保温杯", "n": 2, "size": "3:4", "quality": "high",
            "images": [{"image_url": "data:image/webp;base64," + b64(WEBP)}],
        })

    def test_sync_downloads_url_images_without_the_key(self):
        self.use_relay(model="img-model")
        self.api.answer_bytes("/files/a.JPEG", JPEG)
        self.api.answer_bytes("/files/b.webp", WEBP)
        self.api.answer_bytes("/files/c", PNG)
        links = [self.api.base_url + p for p in ("/files/a.JPEG", "/files/b.webp?sig=1", "/files/c")]
        self.api.answer_json("POST", "/v1/images/generations",
                             json.dumps({"data": [{"url": link} for link in links]}))
        result = self.generate("--prompt", "p", "--format", "webp")
        self.assert_saved(result, [("-01.jpg", JPEG), ("-02.webp", WEBP), ("-03.webp", PNG)])
        post, *downloads = self.api.requests
        self.assertEqual(json.loads(post.body), {"model": "img-model", "prompt": "p", "n": 1, "size": "1:1"})
        self.assertEqual(len(downloads), 3)
        for request in downloads:
            self.assert_download_headers(request)

    def test_a_name_already_taken_is_never_replaced(self):
        self.use_relay()
        self.api.answer_json("POST", "/v1/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        self.clock.strftime = lambda _: "20260101-120000"
        first, second = self.generate("--prompt", "p"), self.generate("--prompt", "p")
        self.assertEqual([Path(r[1].splitlines()[1]).name for r in (first, second)],
                         ["image-20260101-120000-01.png", "image-20260101-120000-01-2.png"])

    def task_api(self, statuses, final):
        """A task that reports `statuses` in turn, then `final` (the task's data object)."""
        self.api.answer_json("POST", "/v1/images/generations",
                             json.dumps({"code": 200, "data": [{"status": "submitted", "task_id": "task 7/x"}]}))
        answers = iter([{"status": s} for s in statuses] + [final])
        self.api.route("GET", "/v1/tasks/task%207%2Fx", lambda _: (
            200, {"Content-Type": "application/json"},
            json.dumps({"code": 200, "data": next(answers, final)}).encode()))

    def test_async_polls_until_the_task_completes(self):
        self.use_relay()
        self.api.answer_bytes("/files/out.png", PNG)
        self.task_api(["submitted", "processing"], {
            "status": "completed",
            "result": {"images": [{"url": [self.api.base_url + "/files/out.png", "http://127.0.0.1:9/x.png"]}]}})
        result = self.generate("--prompt", "p", "--mode", "async", "--size", "1536X2048",
                               "--resolution", "4k", "--poll-interval", "2")
        self.assert_saved(result, [("-01.png", PNG)])
        self.assertEqual(self.clock.sleeps, [15, 2, 2])
        submit, *polls, download = self.api.requests
        self.assertEqual(json.loads(submit.body),
                         {"model": "gpt-image-2", "prompt": "p", "n": 1, "size": "3:4", "resolution": "4k"})
        self.assert_api_headers(submit, post=True)
        self.assertEqual(len(polls), 3)
        for poll in polls:
            self.assertEqual(poll.method, "GET")
            self.assert_api_headers(poll, post=False)
        self.assertEqual(download.path, "/files/out.png")
        self.assert_download_headers(download)

    def test_async_failures(self):
        self.use_relay()
        cases = [
            ("task failed", lambda: self.task_api(["processing"], {"status": "failed", "error": {"message": "内容不合规"}}),
             ["--timeout", "60"], "错误：任务失败：内容不合规"),
            ("timeout", lambda: self.task_api(["processing"] * 50, {"status": "processing"}),
             ["--timeout", "30"], "错误：等待任务超时（30 秒）：task 7/x"),
            ("submit refused", lambda: self.api.answer_json("POST", "/v1/images/generations",
                                                            json.dumps({"code": 402, "message": "余额不足"})),
             [], "错误：提交任务失败（code=402）：余额不足"),
        ]
        for name, arrange, args, message in cases:
            with self.subTest(name):
                arrange()
                self.clock.sleeps.clear()
                code, stdout, stderr = self.generate("--prompt", "p", "--mode", "async", *args)
                self.assertEqual((code, stdout), (1, ""))
                self.assertEqual(stderr.splitlines()[-1], message)
        self.assertEqual(self.clock.sleeps, [])
        self.assertEqual(list(self.out.glob("*")) if self.out.exists() else [], [])

    def test_async_timeout_stops_polling(self):
        self.use_relay()
        self.task_api(["processing"] * 50, {"status": "processing"})
        code, _, _ = self.generate("--prompt", "p", "--mode", "async", "--timeout", "30")
        self.assertEqual(code, 1)
        self.assertEqual(self.clock.sleeps, [15, 5, 5, 5])
        self.assertEqual(len(self.api.requests_to("/v1/tasks/task%207%2Fx")), 4)

    def test_async_sizes(self):
        accepted = {
            "1:1": "1:1", "21:9": "21:9", "7:5": "7:5", "1024x1024": "1:1", "2048X2048": "1:1",
            "2048x1360": "3:2", "1360x2048": "2:3", "1024x768": "4:3", "768x1024": "3:4",
            "2560x2048": "5:4", "1024x1280": "4:5", "3840x2160": "16:9", "864x1536": "9:16",
            "2688x1344": "2:1", "1920x3840": "1:2", "3840x1648": "21:9", "1152x2688": "9:21",
        }
        for size, ratio in accepted.items():
            with self.subTest(size):
                self.assertEqual(gen.async_ratio(size), ratio)
        for ratio, sizes in gen.ASYNC_SIZES.items():
            for size in sizes:
                self.assertEqual(gen.async_ratio(size.upper()), ratio)
        self.assertEqual(len(gen.PIXEL_TO_RATIO), 32)
        for size in ("1000x1000", "1024x1024px", "square", "0:1", "16:9:1", "1024*1024", ""):
            with self.subTest(size):
                with self.assertRaises(gen.GenerationError):
                    gen.async_ratio(size)

    def test_a_refused_size_stops_before_any_request(self):
        self.use_relay()
        code, _, stderr = self.generate("--prompt", "p", "--mode", "async", "--size", "1000x1000")
        self.assertEqual(code, 1)
        self.assertTrue(stderr.startswith("错误：异步模式的 --size 需为比例"), stderr)
        self.assertEqual(self.api.requests, [])

    def test_mode_from_the_option_or_the_host(self):
        cases = [
            (None, "https://api.apimart.ai/v1", "async"),
            (None, "https://API.APIMART.AI/v1", "async"),
            (None, "https://api.openai.com/v1", "sync"),
            (None, "http://127.0.0.1:8080/apimart/v1", "sync"),
            ("sync", "https://api.apimart.ai/v1", "sync"),
            ("async", "https://api.openai.com/v1", "async"),
        ]
        for requested, base_url, mode in cases:
            with self.subTest(base_url=base_url, requested=requested):
                self.assertEqual(gen.pick_mode(requested, base_url), mode)

    def test_env_file_lines(self):
        text = "\n".join([
            "# a comment",
            "IMG_BASE_URL=http://127.0.0.1:1/v1/",
            "export IMG_MODEL = 'quoted model'",
            'IMG_API_KEY="sk-in-quotes"',
            "EMPTY=",
            "INNER=a=b # kept",
            "MISMATCHED=\"half'",
            "ONE_QUOTE=\"",
            "no equals sign",
            "=no name",
            "  SPACED  =  value  ",
        ])
        self.assertEqual(gen.parse_env_text(text), {
            "IMG_BASE_URL": "http://127.0.0.1:1/v1/",
            "IMG_MODEL": "quoted model",
            "IMG_API_KEY": "sk-in-quotes",
            "EMPTY": "",
            "INNER": "a=b # kept",
            "MISMATCHED": "\"half'",
            "ONE_QUOTE": "\"",
            "SPACED": "value",
        })

    def test_env_configuration(self):
        base = self.api.base_url
        cases = [
            ("names from the file", {}, f"IMG_BASE_URL={base}/\nIMG_MODEL=m1\nIMG_API_KEY={KEY}\n",
             (base, "m1", KEY)),
            ("aliases in order", {}, f"BASE_URL=http://wrong\nOPENAI_API_BASE={base}\nOPENAI_MODEL=m3\n"
                                     f"IMAGE_MODEL=m2\nAPI_KEY=other\nOPENAI_API_KEY={KEY}\n",
             (base, "m2", KEY)),
            ("set variables win", {"IMG_MODEL": "from-env", "IMG_API_KEY": KEY},
             f"IMG_BASE_URL={base}\nIMG_MODEL=from-file\nIMG_API_KEY=sk-file\n", (base, "from-env", KEY)),
            ("a blank variable counts as missing", {"IMG_MODEL": " "},
             f"IMG_BASE_URL={base}\nOPENAI_IMAGE_MODEL=m4\nIMG_API_KEY={KEY}\n", (base, "m4", KEY)),
        ]
        for name, environ, env_text, expected in cases:
            with self.subTest(name):
                env_file = self.sandbox.root / "settings.env"
                env_file.write_text(env_text, encoding="utf-8")
                with mock.patch.dict(os.environ, environ):
                    config = gen.load_config(str(env_file))
                self.assertEqual((config.base_url, config.model, config.api_key), expected)

    def test_missing_settings_name_every_accepted_name(self):
        env_file = self.sandbox.root / "settings.env"
        env_file.write_text(f"IMG_BASE_URL={self.api.base_url}\nIMG_API_KEY={KEY}\n", encoding="utf-8")
        with self.assertRaises(gen.GenerationError) as raised:
            gen.load_config(str(env_file))
        self.assertEqual(str(raised.exception),
                         "缺少配置 IMG_MODEL（可用的变量名：IMG_MODEL、OPENAI_IMAGE_MODEL、IMAGE_MODEL、OPENAI_MODEL）")

    def test_the_nearest_env_file_upward_is_used(self):
        (self.sandbox.work / ".env").write_text("IMG_BASE_URL=http://far\nIMG_MODEL=far\nIMG_API_KEY=far\n")
        near = self.sandbox.work / "a"
        (near / "b" / "c").mkdir(parents=True)
        (near / ".env").write_text(f"IMG_BASE_URL={self.api.base_url}\nIMG_MODEL=near\nIMG_API_KEY={KEY}\n")
        os.chdir(near / "b" / "c")
        self.assertEqual(gen.load_config(None).model, "near")

    def test_relay_file_wins_when_usable_and_a_moved_home_is_read(self):
        (self.sandbox.work / ".env").write_text(f"IMG_BASE_URL=http://env\nIMG_MODEL=env\nIMG_API_KEY={KEY}\n")
        moved = self.sandbox.root / "moved-codex"
        cases = [
            ("usable relay", {}, {"api_key": KEY, "base_url": "http://relay/v1/", "model": ""}, None,
             ("http://relay/v1", "gpt-image-2")),
            ("blank key falls back to the environment", {}, {"api_key": " ", "base_url": "http://relay"}, None,
             ("http://env", "env")),
            ("moved Codex home", {"CODEX_HOME": str(moved)}, {"api_key": KEY, "base_url": "http://moved"}, moved,
             ("http://moved", "gpt-image-2")),
        ]
        for name, environ, relay, home, expected in cases:
            with self.subTest(name):
                self.sandbox.write_relay(relay, home=home)
                with mock.patch.dict(os.environ, environ):
                    config = gen.load_config(None)
                self.assertEqual((config.base_url, config.model), expected)

    def test_errors_go_to_stderr_with_exit_code_one(self):
        self.use_relay()
        cases = [
            ("empty prompt", ["--prompt", "   "], "错误：提示词不能为空"),
            ("reference type", ["--prompt", "p", "--image", "scan.bmp"], "错误：参考图片仅支持 png、jpg、jpeg、webp 或 gif"),
            ("HTTP failure", ["--prompt", "p"], "错误：请求 /images/generations 失败：HTTP 500 Internal Server Error：{\"error\":\"down\"}"),
        ]
        self.api.answer_json("POST", "/v1/images/generations", '{"error":"down"}', status=500)
        for name, args, message in cases:
            with self.subTest(name):
                code, stdout, stderr = self.generate(*args)
                self.assertEqual((code, stdout), (1, ""))
                self.assertEqual(stderr.splitlines()[-1], message)

    def test_runs_as_a_program(self):
        self.use_relay()
        self.api.answer_json("POST", "/v1/images/generations", json.dumps({"data": [{"b64_json": b64(PNG)}]}))
        prompt_file = self.sandbox.work / "prompt.txt"
        prompt_file.write_text("\ufeff  白底主图，\"引号\" and 'quotes'\n\n", encoding="utf-8")
        result = self.sandbox.run(GENERATOR_SCRIPT, "--prompt-file", str(prompt_file), "--output-dir", "shots")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(self.api.requests[0].body)["prompt"], "白底主图，\"引号\" and 'quotes'")
        header, saved = result.stdout.splitlines()
        self.assertEqual(header, "生成完成：")
        self.assertEqual(Path(saved).parent, self.sandbox.work / "shots")
        self.assertEqual(Path(saved).read_bytes(), PNG)
        failed = self.sandbox.run(GENERATOR_SCRIPT, "--prompt", "p", "--mode", "fast")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("错误：argument --mode: invalid choice", failed.stderr)


if __name__ == "__main__":
    unittest.main()
