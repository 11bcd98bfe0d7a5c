#!/usr/bin/env python3
"""Generates e-commerce images through an OpenAI-compatible image API.

Configuration comes from the relay file that Tessarin writes
(imagegen-relay.json in the Codex home) when it holds a base URL and a key;
otherwise from environment variables, after loading a .env file. Standard
library only. The key is never printed.

    python generate_image.py --prompt "..." --image product.png --size 3:4 --output-dir outputs

Two kinds of API are spoken:
- sync: POST {base}/images/generations answers the images in `data`;
- async: the same POST answers a task id, then GET {base}/tasks/{id} is polled
  until the task is completed or failed.
"""
import argparse
import base64
import binascii
import http.client
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

DEFAULT_MODEL = "gpt-image-2"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
              "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36")
# A word of the task-based image service's host name: base URLs on that host
# use the async kind unless --mode says otherwise.
ASYNC_HOST_MARKER = "apimart"
SYNC_TIMEOUT = 120
ASYNC_TIMEOUT = 30
DOWNLOAD_TIMEOUT = 120
FIRST_POLL_DELAY = 15

# Each setting with the names it is accepted under, in order of preference.
ENV_NAMES = (
    ("base_url", ("IMG_BASE_URL", "OPENAI_BASE_URL", "OPENAI_API_BASE", "BASE_URL")),
    ("model", ("IMG_MODEL", "OPENAI_IMAGE_MODEL", "IMAGE_MODEL", "OPENAI_MODEL")),
    ("api_key", ("IMG_API_KEY", "OPENAI_API_KEY", "API_KEY")),
)

# Pixel sizes the async kind takes, by the ratio it is sent as.
ASYNC_SIZES = {
    "1:1": ("1024x1024", "2048x2048"),
    "3:2": ("1536x1024", "2048x1360"),
    "2:3": ("1024x1536", "1360x2048"),
    "4:3": ("1024x768", "2048x1536"),
    "3:4": ("768x1024", "1536x2048"),
    "5:4": ("1280x1024", "2560x2048"),
    "4:5": ("1024x1280", "2048x2560"),
    "16:9": ("1536x864", "2048x1152", "3840x2160"),
    "9:16": ("864x1536", "1152x2048", "2160x3840"),
    "2:1": ("2048x1024", "2688x1344", "3840x1920"),
    "1:2": ("1024x2048", "1344x2688", "1920x3840"),
    "21:9": ("2016x864", "2688x1152", "3840x1648"),
    "9:21": ("864x2016", "1152x2688", "1648x3840"),
}
PIXEL_TO_RATIO = {pixels: ratio for ratio, sizes in ASYNC_SIZES.items() for pixels in sizes}

REFERENCE_TYPES = {
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".gif": "image/gif",
}
LINK_EXTENSIONS = {".png": ".png", ".jpg": ".jpg", ".jpeg": ".jpg", ".webp": ".webp"}
FORMAT_EXTENSIONS = {"png": ".png", "jpeg": ".jpg", "webp": ".webp"}


class GenerationError(Exception):
    pass


class Config:
    def __init__(self, base_url, api_key, model, source):
        self.base_url, self.api_key, self.model, self.source = base_url, api_key, model, source


def progress(message):
    print(message, file=sys.stderr, flush=True)


# --- configuration ---------------------------------------------------------

def codex_home():
    # The manager writes the relay file into the Codex home, which CODEX_HOME
    # may move (an absolute path only, as Codex itself reads it).
    moved = os.environ.get("CODEX_HOME", "")
    if moved and os.path.isabs(moved):
        return Path(moved)
    if os.name == "nt" and os.environ.get("USERPROFILE"):
        return Path(os.environ["USERPROFILE"]) / ".codex"
    return Path.home() / ".codex"


def relay_config(path):
    """The relay file's settings, or None when it has no usable base URL and key."""
    try:
        with open(path, encoding="utf-8-sig") as f:
            config = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(config, dict):
        return None
    base_url, api_key, model = (config.get(k) for k in ("base_url", "api_key", "model"))
    if not isinstance(base_url, str) or not isinstance(api_key, str):
        return None
    base_url, api_key = base_url.strip().rstrip("/"), api_key.strip()
    if not base_url or not api_key:
        return None
    model = model.strip() if isinstance(model, str) else ""
    return Config(base_url, api_key, model or DEFAULT_MODEL, f"独立生图配置 {path}")


def parse_env_text(text):
    """KEY=value lines; "export " prefixes, # comments and one pair of quotes allowed."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("export "):
            line = line[len("export "):].lstrip()
        name, equals, value = line.partition("=")
        name, value = name.strip(), value.strip()
        if not equals or not name:
            continue
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        values[name] = value
    return values


def find_env_file(start):
    for folder in (start, *start.parents):
        candidate = folder / ".env"
        if candidate.is_file():
            return candidate
    return None


def env_config(env_file, environ):
    path = Path(env_file) if env_file else find_env_file(Path.cwd())
    loaded = {}
    if path is not None:
        try:
            loaded = parse_env_text(path.read_text(encoding="utf-8-sig"))
        except (OSError, ValueError) as exc:
            raise GenerationError(f"无法读取 .env 文件 {path}：{exc}") from None
    # Variables already set win over the file.
    merged = {**loaded, **environ}
    settings = {}
    for setting, names in ENV_NAMES:
        value = next((merged[n].strip() for n in names if merged.get(n, "").strip()), None)
        if value is None:
            raise GenerationError(f"缺少配置 {names[0]}（可用的变量名：{'、'.join(names)}）")
        settings[setting] = value
    source = f"环境变量（.env：{path}）" if path else "环境变量"
    return Config(settings["base_url"].rstrip("/"), settings["api_key"], settings["model"], source)


def load_config(env_file):
    config = relay_config(codex_home() / "imagegen-relay.json") or env_config(env_file, os.environ)
    # A control character could not travel in a header, and the HTTP library
    # would quote the whole header, key included, in its refusal.
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in config.api_key):
        raise GenerationError("API Key 含有无效字符")
    if origin(config.base_url) is None:
        raise GenerationError("Base URL 必须是 http:// 或 https:// 地址")
    return config


def pick_mode(requested, base_url):
    if requested:
        return requested
    host = urllib.parse.urlsplit(base_url).hostname or ""
    return "async" if ASYNC_HOST_MARKER in host else "sync"


# --- HTTP --------------------------------------------------------------------

def origin(url):
    try:
        parts = urllib.parse.urlsplit(url)
        scheme = parts.scheme.lower()
        port = parts.port or {"https": 443, "http": 80}.get(scheme)
    except ValueError:
        return None
    if scheme not in ("http", "https") or not parts.hostname:
        return None
    return scheme, parts.hostname, port


class KeepKeyOnOrigin(urllib.request.HTTPRedirectHandler):
    """Drops the bearer header when a redirect leaves the API's origin."""

    def __init__(self, api_origin):
        super().__init__()
        self.api_origin = api_origin

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if origin(newurl) is None:
            return None
        follow = super().redirect_request(req, fp, code, msg, headers, newurl)
        if follow is not None and origin(newurl) != self.api_origin:
            follow.remove_header("Authorization")
        return follow


def fetch(url, headers, timeout, body=None, api_origin=None):
    request = urllib.request.Request(url, data=body, headers=headers,
                                     method="POST" if body is not None else "GET")
    opener = urllib.request.build_opener(KeepKeyOnOrigin(api_origin))
    with opener.open(request, timeout=timeout) as response:
        return response.read()


def describe_http_failure(exc):
    if isinstance(exc, urllib.error.HTTPError):
        try:
            detail = exc.read().decode("utf-8", "replace").strip()[:500]
        except (OSError, http.client.HTTPException):
            detail = ""
        return f"HTTP {exc.code} {exc.reason}" + (f"：{detail}" if detail else "")
    return str(exc)


def call_api(config, path, timeout, payload=None):
    headers = {"Authorization": "Bearer " + config.api_key, "User-Agent": USER_AGENT}
    body = None
    if payload is not None:
        headers["Content-Type"] = "application/json"
        body = json.dumps(payload).encode("utf-8")
    try:
        text = fetch(config.base_url + path, headers, timeout, body, origin(config.base_url))
    except (OSError, ValueError, http.client.HTTPException) as exc:
        raise GenerationError(f"请求 {path} 失败：{describe_http_failure(exc)}") from None
    try:
        return json.loads(text.decode("utf-8"))
    except ValueError:
        raise GenerationError(f"{path} 返回的不是 JSON") from None


def download(url):
    if origin(url) is None:
        raise GenerationError("接口返回的图片链接不是 http(s) 地址")
    try:
        return fetch(url, {"User-Agent": USER_AGENT}, DOWNLOAD_TIMEOUT)
    except (OSError, ValueError, http.client.HTTPException) as exc:
        raise GenerationError(f"下载图片失败：{describe_http_failure(exc)}") from None


# --- images ------------------------------------------------------------------

def reference_data_url(path):
    path = Path(path)
    content_type = REFERENCE_TYPES.get(path.suffix.lower())
    if content_type is None:
        raise GenerationError("参考图片仅支持 png、jpg、jpeg、webp 或 gif")
    try:
        data = path.read_bytes()
    except OSError as exc:
        raise GenerationError(f"无法读取参考图片 {path}：{exc.strerror}") from None
    return f"data:{content_type};base64," + base64.b64encode(data).decode("ascii")


def link_extension(url, fallback):
    suffix = Path(urllib.parse.urlsplit(url).path).suffix.lower()
    return LINK_EXTENSIONS.get(suffix, fallback)


def save(output_dir, stem, extension, data):
    """Writes a new file; a name already taken gets "-2", "-3", ... rather than being replaced."""
    output_dir.mkdir(parents=True, exist_ok=True)
    attempt = 1
    while True:
        path = output_dir / (stem + (f"-{attempt}" if attempt > 1 else "") + extension)
        try:
            with open(path, "xb") as f:
                f.write(data)
        except FileExistsError:
            attempt += 1
            continue
        progress(f"已保存：{path}")
        return path


def first_link(value):
    if isinstance(value, list):
        value = next((v for v in value if isinstance(v, str) and v.strip()), None)
    return value.strip() if isinstance(value, str) and value.strip() else None


# --- the two kinds of API ----------------------------------------------------

def request_body(config, prompt, reference):
    body = {"model": config.model, "prompt": prompt}
    if reference:
        body["images"] = [{"image_url": reference}]
    return body


def run_sync(config, prompt, args, reference):
    body = request_body(config, prompt, reference)
    body.update({"n": args.n, "size": args.size})
    if args.quality:
        body["quality"] = args.quality
    progress(f"提交生成请求（同步，{args.n} 张）…")
    answer = call_api(config, "/images/generations", SYNC_TIMEOUT, body)
    items = answer.get("data") if isinstance(answer, dict) else None
    if not isinstance(items, list):
        raise GenerationError("接口返回中没有 data 列表")
    stamp = time.strftime("%Y%m%d-%H%M%S")
    fallback = FORMAT_EXTENSIONS[args.format]
    saved = []
    for position, item in enumerate(items, 1):
        item = item if isinstance(item, dict) else {}
        encoded, link = item.get("b64_json"), first_link(item.get("url"))
        if isinstance(encoded, str) and encoded.strip():
            try:
                data = base64.b64decode("".join(encoded.split()), validate=True)
            except (binascii.Error, ValueError):
                raise GenerationError("接口返回的 base64 图片数据无效") from None
            extension = fallback
        elif link:
            data, extension = download(link), link_extension(link, fallback)
        else:
            progress(f"第 {position} 项没有 b64_json 或 url，已跳过")
            continue
        saved.append(save(args.output_dir, f"image-{stamp}-{position:02d}", extension, data))
    if not saved:
        raise GenerationError("接口没有返回任何图片")
    return saved


def async_ratio(size):
    text = size.strip().lower()
    if re.fullmatch(r"[1-9][0-9]*:[1-9][0-9]*", text):
        return text
    if text in PIXEL_TO_RATIO:
        return PIXEL_TO_RATIO[text]
    raise GenerationError(f"异步模式的 --size 需为比例（如 1:1、3:4、16:9）或以下像素尺寸之一：{'、'.join(PIXEL_TO_RATIO)}")


def task_failure(task, answer):
    for source in (task, answer):
        for key in ("error", "fail_reason", "message"):
            value = source.get(key) if isinstance(source, dict) else None
            if isinstance(value, dict):
                value = value.get("message")
            if isinstance(value, str) and value.strip():
                return value.strip()
    return "未知原因"


def run_async(config, prompt, args, reference):
    body = request_body(config, prompt, reference)
    body.update({"n": 1, "size": async_ratio(args.size), "resolution": args.resolution})
    progress(f"提交生成任务（异步，{body['size']}，{args.resolution}）…")
    answer = call_api(config, "/images/generations", ASYNC_TIMEOUT, body)
    code = answer.get("code") if isinstance(answer, dict) else None
    if code not in (200, "200"):
        raise GenerationError(f"提交任务失败（code={code}）：{task_failure(None, answer)}")
    items = answer.get("data")
    first = items[0] if isinstance(items, list) and items and isinstance(items[0], dict) else {}
    task_id = first.get("task_id")
    if not isinstance(task_id, (str, int)) or not str(task_id).strip():
        raise GenerationError("接口没有返回任务 ID")
    task_id = str(task_id).strip()
    progress(f"任务已提交：{task_id}，{FIRST_POLL_DELAY} 秒后开始查询")
    started = time.monotonic()
    time.sleep(FIRST_POLL_DELAY)
    # The id goes into the path escaped, so it can only name a task.
    path = "/tasks/" + urllib.parse.quote(task_id, safe="")
    while True:
        answer = call_api(config, path, ASYNC_TIMEOUT)
        task = answer.get("data") if isinstance(answer, dict) else None
        status = task.get("status") if isinstance(task, dict) else None
        if status == "completed":
            return save_task_images(task, args)
        if status == "failed":
            raise GenerationError(f"任务失败：{task_failure(task, answer)}")
        if time.monotonic() - started >= args.timeout:
            raise GenerationError(f"等待任务超时（{args.timeout:g} 秒）：{task_id}")
        progress(f"任务状态：{status}，{args.poll_interval:g} 秒后再查询")
        time.sleep(args.poll_interval)


def save_task_images(task, args):
    result = task.get("result")
    images = result.get("images") if isinstance(result, dict) else None
    fallback = FORMAT_EXTENSIONS[args.format]
    saved = []
    for position, image in enumerate(images if isinstance(images, list) else [], 1):
        link = first_link(image.get("url")) if isinstance(image, dict) else None
        if not link:
            continue
        stamp = time.strftime("%Y%m%d-%H%M%S")
        saved.append(save(args.output_dir, f"image-{stamp}-{position:02d}",
                          link_extension(link, fallback), download(link)))
    if not saved:
        raise GenerationError("任务已完成，但没有返回图片链接")
    return saved


# --- command line ------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"错误：{message}", file=sys.stderr)
        sys.exit(1)


def positive(kind):
    def convert(text):
        value = kind(text)
        if value <= 0:
            raise argparse.ArgumentTypeError(f"必须大于 0：{text}")
        return value
    return convert


def parse_args(argv):
    parser = Parser(description="Generate e-commerce images through an OpenAI-compatible image API.")
    prompt = parser.add_mutually_exclusive_group(required=True)
    prompt.add_argument("--prompt", help="the prompt text")
    prompt.add_argument("--prompt-file", help="a UTF-8 file holding the prompt")
    parser.add_argument("--output-dir", type=Path, default=Path("generated-images"))
    parser.add_argument("--env-file", help="a .env file (default: the first .env found upward)")
    parser.add_argument("--mode", choices=("sync", "async"))
    parser.add_argument("--size", default="1:1")
    parser.add_argument("--resolution", choices=("1k", "2k", "4k"), default="2k")
    parser.add_argument("--quality")
    parser.add_argument("--n", type=positive(int), default=1)
    parser.add_argument("--image", help="a reference picture: png, jpg, jpeg, webp or gif")
    parser.add_argument("--poll-interval", type=positive(float), default=5.0)
    parser.add_argument("--timeout", type=positive(float), default=180.0)
    parser.add_argument("--format", choices=("png", "jpeg", "webp"), default="png")
    return parser.parse_args(argv)


def read_prompt(args):
    text = args.prompt
    if args.prompt_file is not None:
        try:
            text = Path(args.prompt_file).read_text(encoding="utf-8-sig")
        except (OSError, ValueError) as exc:
            raise GenerationError(f"无法读取提示词文件 {args.prompt_file}：{exc}") from None
    text = text.strip()
    if not text:
        raise GenerationError("提示词不能为空")
    return text


def run(args):
    prompt = read_prompt(args)
    config = load_config(args.env_file)
    mode = pick_mode(args.mode, config.base_url)
    if mode == "async":
        async_ratio(args.size)  # refuse a size before anything is read or sent
    reference = reference_data_url(args.image) if args.image else None
    progress(f"配置来源：{config.source}；模型：{config.model}；模式：{mode}")
    return (run_async if mode == "async" else run_sync)(config, prompt, args, reference)


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    args = parse_args(argv)
    try:
        saved = run(args)
    except GenerationError as exc:
        print(f"错误：{exc}", file=sys.stderr)
        return 1
    print("生成完成：")
    for path in saved:
        print(os.path.abspath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
