"""A loopback stand-in for an OpenAI-compatible image API, and image fixtures.

The server binds 127.0.0.1 on a free port, records every request and answers
from a table of routes that each test fills.
"""
import base64
import http.server
import re
import struct
import threading
import zlib
from dataclasses import dataclass


def _png_1x1():
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x80\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


# Only the leading bytes decide an image's type; the rest is filler.
PNG = _png_1x1()
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + b"jpeg-body" * 4
GIF = b"GIF89a\x01\x00\x01\x00" + b"gif-body" * 4
WEBP = b"RIFF\x24\x00\x00\x00WEBPVP8 " + b"webp-body" * 4
AVIF = b"\x00\x00\x00\x1cftypavif\x00\x00\x00\x00" + b"avif-body" * 4
NOT_AN_IMAGE = b"%PDF-1.7 not an image"


def b64(data):
    return base64.b64encode(data).decode("ascii")


@dataclass
class Recorded:
    method: str
    path: str
    headers: object  # email.message.Message: case-insensitive get()
    body: bytes


@dataclass
class Part:
    name: str
    filename: object  # str or None
    content_type: object  # str or None
    data: bytes


class FakeImageApi:
    def __init__(self):
        self.requests = []
        self._routes = {}
        self._lock = threading.Lock()
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                request = Recorded(self.command, self.path, self.headers, body)
                with api._lock:
                    api.requests.append(request)
                    route = api._routes.get((self.command, self.path.split("?")[0]))
                status, headers, payload = route(request) if route else (404, {}, b"not found")
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = do_POST = _serve

            def log_message(self, *args):
                pass

        # A backlog for a loaded machine: socketserver's five queued
        # connections are few when the scripts under test are slow to read.
        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 128

        self._server = Server(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def route(self, method, path, answer):
        """answer(request) -> (status, headers, body bytes)."""
        self._routes[(method, path)] = answer

    def answer_json(self, method, path, text, status=200):
        body = text.encode("utf-8") if isinstance(text, str) else text
        self.route(method, path, lambda _: (status, {"Content-Type": "application/json"}, body))

    def answer_bytes(self, path, data, content_type="application/octet-stream"):
        self.route("GET", path, lambda _: (200, {"Content-Type": content_type}, data))

    def redirect(self, path, location):
        self.route("GET", path, lambda _: (302, {"Location": location}, b""))

    def requests_to(self, path):
        with self._lock:
            return [r for r in self.requests if r.path.split("?")[0] == path]


def multipart_parts(request):
    """The parts of a multipart/form-data body, in order; strict about the framing."""
    boundary = request.headers["Content-Type"].split("boundary=", 1)[1].encode("ascii")
    chunks = request.body.split(b"--" + boundary)
    if chunks[0] != b"" or chunks[-1] != b"--\r\n":
        raise AssertionError("malformed multipart framing")
    parts = []
    for chunk in chunks[1:-1]:
        if not chunk.startswith(b"\r\n") or not chunk.endswith(b"\r\n"):
            raise AssertionError("malformed multipart part")
        head, _, data = chunk[2:-2].partition(b"\r\n\r\n")
        headers = dict(line.split(": ", 1) for line in head.decode("utf-8").split("\r\n"))
        disposition = headers["Content-Disposition"]
        name = re.search(r'; name="([^"]*)"', disposition).group(1)
        filename = re.search(r'; filename="([^"]*)"', disposition)
        parts.append(Part(name, filename.group(1) if filename else None,
                          headers.get("Content-Type"), data))
    return parts
