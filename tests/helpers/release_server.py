"""A loopback release server for tests: the forge's release API, as used.

It keeps releases in memory, lists them newest first and paged like the
forge ("page", "limit", "X-Total-Count"), creates releases, takes asset
uploads as multipart form data and serves the stored bytes again. Every
request is recorded, and each endpoint can be told to fail: an error
status (with a reason of the test's choosing), a body that is not JSON, a
delay, a connection closed mid-body, a body or a whole reply (status line
and headers too) dripped one byte at a time, an endless chunked body. It
listens on 127.0.0.1, or on another loopback address (127.0.0.2, say) for a
second server, and can claim any "X-Total-Count".

    with ReleaseServer() as server:
        vars.RELQUIN_URL = server.url
        server.add_release("tool-v25.6.1", assets={"tool-v25.6.1.tar.gz": data})
"""

import base64
import email.parser
import email.policy
import http.server
import json
import re
import sys
import threading
import time
from dataclasses import dataclass, field
from urllib.parse import parse_qsl, quote, urlsplit

DEFAULT_TOKEN = "relquin-test-token"
DEFAULT_PAGE_SIZE = 30
MAX_PAGE_SIZE = 50
ENDPOINTS = ("list", "create", "upload", "download")
# An endless body stops by itself after this long or this much, should the
# client never go away.
ENDLESS_SECONDS = 120
ENDLESS_BYTES = 8 << 30


@dataclass
class Recorded:
    method: str
    path: str
    query: dict
    headers: dict
    body: bytes
    json: object = None
    files: dict = field(default_factory=dict)


@dataclass
class Fault:
    status: int = None
    body: bytes = None
    delay: float = None
    close_mid_body: bool = False
    times: int = None
    drip: float = None
    endless: bool = False
    drip_head: float = None
    reason: str = None


class _Reply(Exception):
    """Ends a request with this status and JSON body."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.body = json.dumps({"message": message}).encode()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up without reading the whole reply (a call
        # that judges the status before the body, a cut test) is ordinary.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


class ReleaseServer:
    def __init__(self, token=DEFAULT_TOKEN, repo="admin/release", host="127.0.0.1"):
        self.token = token
        self.repo = repo
        self.host = host
        self.reads_need_token = False
        self.send_total_count = True
        self.total_count = None  # a text to send as "X-Total-Count" instead of the true count
        self.releases = []  # newest first
        self.requests = []
        self._faults = {}
        self._next_id = 1
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._httpd = None
        self._thread = None

    # -- life cycle -------------------------------------------------------

    def start(self):
        handler = type("Handler", (_Handler,), {"server_state": self})
        self._httpd = _Server((self.host, 0), handler)
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join(timeout=10)
            self._httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()

    @property
    def url(self):
        host, port = self._httpd.server_address[:2]
        return f"http://{host}:{port}"

    # -- state for tests ----------------------------------------------------

    def add_release(self, tag_name, assets=None, name=None):
        """Adds a release (the newest); `assets` maps file names to bytes."""
        with self._lock:
            release = self._new_release(tag_name, name if name is not None else tag_name)
            for asset_name, data in (assets or {}).items():
                self._add_asset(release, asset_name, data)
            return release

    def asset_bytes(self, tag_name, asset_name):
        with self._lock:
            for release in self.releases:
                if release["tag_name"] == tag_name:
                    for asset in release["assets"]:
                        if asset["name"] == asset_name:
                            return asset["_data"]
        raise KeyError((tag_name, asset_name))

    def listed(self):
        """The releases as the list endpoint shows them (without stored bytes)."""
        with self._lock:
            return [_public(release) for release in self.releases]

    def clear_requests(self):
        with self._lock:
            self.requests.clear()

    def requests_to(self, endpoint):
        return [r for r in list(self.requests) if _endpoint_of(r.method, r.path, self.repo) == endpoint]

    def fail(self, endpoint, status=None, body=None, delay=None, close_mid_body=False, times=None,
             drip=None, endless=False, drip_head=None, reason=None):
        """Makes `endpoint` fail: with `status` it answers that status and does
        nothing else (`reason` is the status line's text); with `body` alone
        it acts as usual but sends that body; `delay` waits first;
        `close_mid_body` cuts the body in half; `drip` sends the head at once
        and the body one byte every `drip` seconds; `drip_head` sends the
        whole reply, status line first, one byte every `drip_head` seconds;
        `endless` sends the body chunked and then blanks without end."""
        if endpoint not in ENDPOINTS:
            raise ValueError(f"unknown endpoint {endpoint!r}; one of {ENDPOINTS}")
        with self._lock:
            self._faults[endpoint] = Fault(status, body, delay, close_mid_body, times, drip, endless,
                                           drip_head, reason)

    def clear_faults(self):
        with self._lock:
            self._faults.clear()

    # -- inner workings -------------------------------------------------------

    def _new_release(self, tag_name, name, draft=False, prerelease=False):
        release = {
            "id": self._take_id(),
            "tag_name": tag_name,
            "name": name,
            "draft": draft,
            "prerelease": prerelease,
            "assets": [],
        }
        self.releases.insert(0, release)
        return release

    def _add_asset(self, release, name, data):
        asset = {
            "id": self._take_id(),
            "name": name,
            "size": len(data),
            "browser_download_url": f"{self.url}/{self.repo}/releases/download/"
            f"{quote(release['tag_name'], safe='')}/{quote(name, safe='')}",
            "_data": bytes(data),
        }
        release["assets"].append(asset)
        return asset

    def _take_id(self):
        taken, self._next_id = self._next_id, self._next_id + 1
        return taken

    def _take_fault(self, endpoint):
        with self._lock:
            fault = self._faults.get(endpoint)
            if fault is None:
                return None
            if fault.times is not None:
                fault.times -= 1
                if fault.times <= 0:
                    del self._faults[endpoint]
            return fault


def _public(value):
    if isinstance(value, dict):
        return {k: _public(v) for k, v in value.items() if not k.startswith("_")}
    if isinstance(value, list):
        return [_public(v) for v in value]
    return value


def _endpoint_of(method, path, repo):
    base = f"/api/v1/repos/{repo}/releases"
    if path == base:
        return {"GET": "list", "POST": "create"}.get(method)
    if method == "POST" and re.fullmatch(re.escape(base) + r"/[^/]+/assets", path):
        return "upload"
    if method == "GET" and path.startswith(f"/{repo}/releases/download/"):
        return "download"
    return None


def _multipart_files(content_type, body):
    """{field name: (file name, bytes)} of a multipart/form-data body, or None."""
    if not content_type.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body
    )
    if not message.is_multipart():
        return None
    files = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name is not None:
            files[name] = (part.get_filename(), part.get_payload(decode=True) or b"")
    return files


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_state = None  # the ReleaseServer, set per server

    def log_message(self, *args):  # keep test output clean
        pass

    def do_GET(self):
        self._serve("GET")

    def do_POST(self):
        self._serve("POST")

    def _serve(self, method):
        state = self.server_state
        parts = urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        record = Recorded(method, parts.path, dict(parse_qsl(parts.query)), dict(self.headers.items()), body)
        with state._lock:
            state.requests.append(record)
        endpoint = _endpoint_of(method, parts.path, state.repo)
        fault = state._take_fault(endpoint) if endpoint else None
        if fault is not None and fault.delay:
            if state._stopping.wait(fault.delay):
                return
        if fault is not None and fault.status is not None:
            # An error status means the server did nothing with the request.
            status, payload, headers = fault.status, fault.body or json.dumps({"message": "injected"}).encode(), {}
        else:
            try:
                status, payload, headers = self._answer(endpoint, record)
            except _Reply as reply:
                status, payload, headers = reply.status, reply.body, {}
            if fault is not None and fault.body is not None:
                payload = fault.body
        reason = fault.reason if fault is not None else None
        if fault is not None and fault.drip_head:
            self._send_dripped_head(status, payload, headers, fault.drip_head)
        elif fault is not None and fault.drip:
            self._send_dripped(status, payload, headers, fault.drip)
        elif fault is not None and fault.endless:
            self._send_endless(status, payload, headers)
        else:
            self._send(status, payload, headers, cut=fault is not None and fault.close_mid_body,
                       reason=reason)

    def _answer(self, endpoint, record):
        state = self.server_state
        if endpoint is None:
            raise _Reply(404, "not found")
        self._check_token(needed=endpoint in ("create", "upload") or state.reads_need_token)
        if endpoint == "list":
            return self._list(record)
        if endpoint == "create":
            return self._create(record)
        if endpoint == "upload":
            return self._upload(record)
        return self._download(record)

    def _check_token(self, needed):
        token = self.server_state.token
        given = self.headers.get("Authorization")
        if given is None:
            if needed:
                raise _Reply(401, "token is required")
        elif given != f"Bearer {token}" and not _basic_with_password(given, token):
            raise _Reply(401, "invalid token")

    def _list(self, record):
        state = self.server_state
        page = _positive_int(record.query.get("page"), 1)
        limit = min(_positive_int(record.query.get("limit"), DEFAULT_PAGE_SIZE), MAX_PAGE_SIZE)
        listed = state.listed()
        chosen = listed[(page - 1) * limit : page * limit]
        total = str(len(listed)) if state.total_count is None else state.total_count
        headers = {"X-Total-Count": total} if state.send_total_count else {}
        return 200, json.dumps(chosen).encode(), headers

    def _create(self, record):
        state = self.server_state
        try:
            record.json = json.loads(record.body)
        except ValueError:
            raise _Reply(400, "body is not JSON") from None
        if not isinstance(record.json, dict) or not isinstance(record.json.get("tag_name"), str):
            raise _Reply(422, "tag_name is required")
        with state._lock:
            if any(r["tag_name"] == record.json["tag_name"] for r in state.releases):
                raise _Reply(409, "release with this tag already exists")
            release = state._new_release(
                record.json["tag_name"],
                record.json.get("name", ""),
                bool(record.json.get("draft")),
                bool(record.json.get("prerelease")),
            )
            return 201, json.dumps(_public(release)).encode(), {}

    def _upload(self, record):
        state = self.server_state
        files = _multipart_files(self.headers.get("Content-Type", ""), record.body)
        if files is None or "attachment" not in files:
            raise _Reply(400, "expected multipart form data with field 'attachment'")
        record.files = files
        release_id = record.path.rsplit("/", 2)[-2]
        with state._lock:
            for release in state.releases:
                if str(release["id"]) == release_id:
                    filename, data = files["attachment"]
                    asset = state._add_asset(release, record.query.get("name") or filename, data)
                    return 201, json.dumps(_public(asset)).encode(), {}
        raise _Reply(404, "release not found")

    def _download(self, record):
        state = self.server_state
        with state._lock:
            for release in state.releases:
                for asset in release["assets"]:
                    if urlsplit(asset["browser_download_url"]).path == record.path:
                        return 200, asset["_data"], {"Content-Type": "application/octet-stream"}
        raise _Reply(404, "asset not found")

    def _send(self, status, payload, headers, cut=False, reason=None):
        self.send_response(status, reason)
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        if cut:
            self.send_header("Connection", "close")
        self.end_headers()
        if cut:
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(payload)


    def _send_head(self, status, headers):
        self.send_response(status)
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)

    def _send_dripped(self, status, payload, headers, interval):
        self._send_head(status, headers)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.close_connection = True
        try:
            for index in range(len(payload)):
                self.wfile.write(payload[index : index + 1])
                self.wfile.flush()
                if self.server_state._stopping.wait(interval):
                    return
        except OSError:  # the client went away
            pass

    def _send_dripped_head(self, status, payload, headers, interval):
        head = [f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}"]
        head += [f"{name}: {value}" for name, value in {"Content-Type": "application/json", **headers}.items()]
        head += [f"Content-Length: {len(payload)}", "Connection: close", "", ""]
        reply = "\r\n".join(head).encode("latin-1") + payload
        self.close_connection = True
        try:
            for index in range(len(reply)):
                self.wfile.write(reply[index : index + 1])
                self.wfile.flush()
                if self.server_state._stopping.wait(interval):
                    return
        except OSError:  # the client went away
            pass

    def _send_endless(self, status, payload, headers):
        self._send_head(status, headers)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        blanks = b" " * 65536
        chunk = b"%x\r\n%s\r\n"
        ends = time.monotonic() + ENDLESS_SECONDS
        sent = 0
        try:
            self.wfile.write(chunk % (len(payload), payload))
            while sent < ENDLESS_BYTES and time.monotonic() < ends:
                if self.server_state._stopping.is_set():
                    return
                self.wfile.write(chunk % (len(blanks), blanks))
                sent += len(blanks)
        except OSError:  # the client went away
            pass


def _basic_with_password(given, token):
    """Basic authorization whose password is the token, as the HTTP client
    sends it for an address with user information ("http://user:token@...")."""
    scheme, _, encoded = given.partition(" ")
    try:
        decoded = base64.b64decode(encoded, validate=True).decode()
    except ValueError:
        return False
    return scheme == "Basic" and decoded.partition(":")[2] == token


def _positive_int(text, default):
    try:
        value = int(text)
    except (TypeError, ValueError):
        return default
    return value if value > 0 else default
