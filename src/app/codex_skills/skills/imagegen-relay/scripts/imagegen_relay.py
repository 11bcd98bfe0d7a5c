#!/usr/bin/env python3
"""Generates or edits one image through the relay image API set up in Tessarin.

Reads base_url, api_key and model from imagegen-relay.json in the Codex home
and saves the checked image under generated_images/relay there. Standard
library only. The key and the image data are never printed.

    python imagegen_relay.py generate --prompt "..."
    python imagegen_relay.py edit --prompt "..." --input /abs/a.png [--input /abs/b.png]
"""
import argparse
import base64
import binascii
import http.client
import json
import os
import re
import secrets
import sys
import urllib.parse
import urllib.request
from pathlib import Path

DEFAULT_MODEL = "gpt-image-2"
TIMEOUT_SECONDS = 180
UPLOAD_TYPES = {
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".gif": "image/gif",
}
BASE64_KEYS = ("b64_json", "base64", "image_base64", "image")
LINK_KEYS = ("url", "image_url")
DATA_URL = re.compile(r"data:image/[^;,]*;base64,", re.IGNORECASE)


class RelayError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(message, file=sys.stderr)
        sys.exit(1)


def codex_home():
    # The manager writes the relay file into the Codex home, which CODEX_HOME
    # may move (an absolute path only, as Codex itself reads it).
    moved = os.environ.get("CODEX_HOME", "")
    if moved and os.path.isabs(moved):
        return Path(moved)
    if os.name == "nt" and os.environ.get("USERPROFILE"):
        return Path(os.environ["USERPROFILE"]) / ".codex"
    return Path.home() / ".codex"


def has_control_character(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def load_config(path):
    """Returns (base_url, api_key, model) from the relay file."""
    not_configured = RelayError(f"独立生图 API 尚未配置：{path}")
    try:
        with open(path, encoding="utf-8-sig") as f:
            config = json.load(f)
    except (OSError, ValueError):
        raise not_configured from None
    if not isinstance(config, dict):
        raise not_configured
    base_url, api_key = config.get("base_url"), config.get("api_key")
    if not isinstance(base_url, str) or not isinstance(api_key, str):
        raise not_configured
    base_url, api_key = base_url.strip().rstrip("/"), api_key.strip()
    # A control character could not travel in a header, and the HTTP library
    # would quote the whole header, key included, in its refusal.
    if not base_url or not api_key or has_control_character(api_key):
        raise RelayError("独立生图 API 配置不完整")
    model = config.get("model")
    model = model.strip() if isinstance(model, str) else ""
    return base_url, api_key, model or DEFAULT_MODEL


def origin(url):
    """(scheme, host, port) with the default ports filled in; None when unusable."""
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


def fetch(url, api_origin, headers, body=None):
    request = urllib.request.Request(url, data=body, headers=headers,
                                     method="POST" if body is not None else "GET")
    opener = urllib.request.build_opener(KeepKeyOnOrigin(api_origin))
    with opener.open(request, timeout=TIMEOUT_SECONDS) as response:
        return response.read()


def call_api(url, body, content_type, api_key, api_origin):
    headers = {"Authorization": "Bearer " + api_key, "Content-Type": content_type}
    try:
        return json.loads(fetch(url, api_origin, headers, body).decode("utf-8"))
    except (OSError, ValueError, http.client.HTTPException) as exc:
        raise RelayError(f"独立生图 API 请求失败：{exc}") from None


def multipart(fields, files):
    boundary = "imagegen-relay-" + secrets.token_hex(16)
    body = bytearray()
    for name, value in fields:
        body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                 f"{value}\r\n").encode("utf-8")
    for name, filename, content_type, data in files:
        body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                 f'filename="{filename}"\r\nContent-Type: {content_type}\r\n\r\n').encode("utf-8")
        body += data + b"\r\n"
    body += f"--{boundary}--\r\n".encode("ascii")
    return bytes(body), "multipart/form-data; boundary=" + boundary


def upload_parts(inputs):
    name = "image" if len(inputs) == 1 else "image[]"
    parts = []
    for given in inputs:
        path = Path(given)
        content_type = UPLOAD_TYPES.get(path.suffix.lower())
        if content_type is None:
            raise RelayError("参考图片仅支持 PNG、JPEG、WebP 或 GIF")
        try:
            data = path.read_bytes()
        except OSError as exc:
            raise RelayError(f"无法读取参考图片：{given}（{exc.strerror}）") from None
        # A quote or a line break in a file name would end the part's header.
        filename = re.sub(r'["\r\n]', "_", path.name)
        parts.append((name, filename, content_type, data))
    return parts


def elements(value):
    if isinstance(value, list):
        return value
    if isinstance(value, (dict, str)):
        return [value]
    return []


def classify_text(text):
    """A bare string: a data URL or base64, or a link."""
    match = DATA_URL.match(text)
    if match:
        return "base64", text[match.end():]
    if text.lower().startswith(("https://", "http://")):
        return "link", text
    return "base64", text


def image_in(candidate):
    if isinstance(candidate, str):
        return classify_text(candidate.strip()) if candidate.strip() else None
    if not isinstance(candidate, dict):
        return None
    for key in BASE64_KEYS:
        value = candidate.get(key)
        if isinstance(value, str) and value.strip():
            match = DATA_URL.match(value.strip())
            return "base64", value.strip()[match.end():] if match else value
    for key in LINK_KEYS:
        value = candidate.get(key)
        if isinstance(value, dict):
            value = value.get("url")
        if isinstance(value, str) and value.strip():
            match = DATA_URL.match(value.strip())
            return ("base64", value.strip()[match.end():]) if match else ("link", value.strip())
    return None


def find_image(answer):
    """The first image the answer carries: ("base64", text) or ("link", url)."""
    roots = [answer]
    if isinstance(answer, dict) and isinstance(answer.get("result"), (dict, list)):
        roots.append(answer["result"])
    for root in roots:
        candidates = list(elements(root))
        if isinstance(root, dict):
            for key in ("data", "images", "output"):
                candidates.extend(elements(root.get(key)))
        for candidate in candidates:
            found = image_in(candidate)
            if found:
                return found
    raise RelayError("Image API response did not contain an image payload")


def decode_base64(text):
    try:
        return base64.b64decode("".join(text.split()), validate=True)
    except (binascii.Error, ValueError):
        raise RelayError("Image API returned invalid base64 image data") from None


def download(link, api_origin, api_key):
    link_origin = origin(link)
    if link_origin is None:
        raise RelayError("Image API returned an unsupported image URL")
    # The key goes only to the API's own origin, never to a storage host.
    headers = {"Authorization": "Bearer " + api_key} if link_origin == api_origin else {}
    try:
        return fetch(link, api_origin, headers)
    except (OSError, ValueError, http.client.HTTPException) as exc:
        raise RelayError(f"Image URL download failed: {exc}") from None


def image_extension(data):
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return ".png"
    if data.startswith(b"\xff\xd8\xff"):
        return ".jpg"
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return ".gif"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return ".webp"
    if data[4:12] in (b"ftypavif", b"ftypavis"):
        return ".avif"
    raise RelayError("Image API payload is not a supported image file")


def save_image(data, folder):
    extension = image_extension(data)
    try:
        folder.mkdir(parents=True, exist_ok=True)
        while True:
            path = folder / f"image-{secrets.token_hex(6)}{extension}"
            try:
                with open(path, "xb") as f:
                    f.write(data)
                return path
            except FileExistsError:
                continue
    except OSError as exc:
        raise RelayError(f"保存图片失败：{exc}") from None


def run(args):
    home = codex_home()
    base_url, api_key, model = load_config(home / "imagegen-relay.json")
    api_origin = origin(base_url)
    if api_origin is None:
        raise RelayError("独立生图 API 配置不完整")
    if args.command == "generate":
        body = json.dumps({"prompt": args.prompt, "model": model}).encode("utf-8")
        answer = call_api(base_url + "/images/generations", body, "application/json",
                          api_key, api_origin)
    else:
        body, content_type = multipart([("model", model), ("prompt", args.prompt)],
                                       upload_parts(args.input))
        answer = call_api(base_url + "/images/edits", body, content_type, api_key, api_origin)
    kind, value = find_image(answer)
    data = decode_base64(value) if kind == "base64" else download(value, api_origin, api_key)
    return save_image(data, home / "generated_images" / "relay")


def parse_args(argv):
    parser = Parser(description="Generate or edit an image through the relay image API.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)
    generate = commands.add_parser("generate", help="generate a new image")
    generate.add_argument("--prompt", required=True)
    edit = commands.add_parser("edit", help="edit one or more reference images")
    edit.add_argument("--prompt", required=True)
    edit.add_argument("--input", required=True, action="append",
                      help="absolute path of a reference image; repeat for several")
    return parser.parse_args(argv)


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    args = parse_args(argv)
    try:
        path = run(args)
    except RelayError as exc:
        print(exc, file=sys.stderr)
        return 1
    shown = Path(os.path.abspath(path)).as_posix()
    print(f"![preview]({shown})")
    print(shown)
    return 0


if __name__ == "__main__":
    sys.exit(main())
