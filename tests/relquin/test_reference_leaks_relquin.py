"""Reference leaks of the release service: every module function, on the
success path and on each error path, repeated thousands of times in this
process (tests/helpers/leak_check.py).

The module's `requests` is replaced by an in-memory server that keeps
nothing of what it is sent; the disk work (stamps, archives, extraction,
copies) is real, in a temporary folder and the module's fixed paths in
/tmp."""

import io
import json
import os
import shutil
import tarfile
import types
import uuid

import pytest
import requests
from archives import folder, hardlink, member, package, symlink, tar_gz
from leak_check import assert_no_leak, fresh, outcome
from relquin_support import StreamedBody, remove_tmp_leftovers

from morvath.service import relquin

URL = "http://forge.test"
RELEASES = URL + "/api/v1/repos/admin/release/releases"
TOKEN = "leak-check-token"


class Reply:
    def __init__(self, status=200, body=b"[]", content=b""):
        self.status_code, self.body, self.content = status, body, content
        self.headers = {}

    @property
    def raw(self):
        return StreamedBody(self.content)

    def json(self):
        return json.loads(self.body)

    def raise_for_status(self):
        if self.status_code >= 400:
            raise requests.HTTPError(f"{self.status_code} Error", response=self)


class MemoryServer:
    """requests.get and requests.post, answered from `routes`: {(method,
    address prefix): Reply, or an exception class to raise}."""

    def __init__(self):
        self.routes = {}

    def answer(self, method, url):
        routes = [(len(prefix), reply) for (route_method, prefix), reply in self.routes.items()
                  if route_method == method and url.startswith(prefix)]
        if not routes:
            return Reply(404, b'{"message": "not found"}')
        reply = max(routes, key=lambda route: route[0])[1]
        if isinstance(reply, type):
            raise reply("injected")
        return reply

    def get(self, url, *args, **kwargs):
        return self.answer("GET", url)

    def post(self, url, *args, files=None, **kwargs):
        if files is not None:
            files["attachment"].read()
        return self.answer("POST", url)


def listing(*releases):
    """A list reply; each release is (tag, {asset name: download address})."""
    body = [{"id": number, "tag_name": tag,
             "assets": [{"name": name, "browser_download_url": url} for name, url in assets.items()]}
            for number, (tag, assets) in enumerate(releases, 1)]
    return Reply(body=json.dumps(body).encode())


@pytest.fixture
def env(monkeypatch, tmp_path, june_2025):
    env = types.SimpleNamespace(server=MemoryServer(), tmp=tmp_path,
                                vars=types.SimpleNamespace(RELQUIN_URL=URL, SCRIPT_PATH=""))
    monkeypatch.setattr(relquin, "requests", env.server)
    monkeypatch.setattr(relquin, "vars", env.vars)
    monkeypatch.setattr(relquin, "print", lambda *args, **kwargs: None, raising=False)
    monkeypatch.setenv("RELQUIN_TOKEN", TOKEN)
    env.monkeypatch = monkeypatch
    return env


def work_tree(path, config):
    (path / ".git").mkdir(parents=True)
    if config is not None:
        (path / ".git" / "config").write_bytes(config)
    return fresh(str(path))


REMOTE = b'[remote "origin"]\n\turl = https://forge.test/scripts.git\n'

# --- git discovery -------------------------------------------------------------

GIT = {
    "remote found": dict(config=REMOTE),
    "no remote line": dict(config=b"[core]\n"),
    "no config": dict(config=None),
    "config not decodable": dict(config=b"\turl = https://forge/\xff\n", raises=UnicodeDecodeError),
}


@pytest.mark.parametrize("case", list(GIT))
def test_git_discovery(meter, env, case):
    spec = GIT[case]
    raises = spec.get("raises")
    root = fresh(str(env.tmp))
    tree = work_tree(env.tmp / "group", spec["config"])
    (env.tmp / "group" / "tool").mkdir()
    start = fresh(str(env.tmp / "group" / "tool"))
    for call in (outcome(relquin.get_git_remote_url, tree, raises=raises),
                 outcome(relquin.is_git_repo_accessible, tree, raises=raises),
                 outcome(relquin.find_git_repo, start, root, raises=raises)):
        assert_no_leak(meter, call, [tree, start, root])


def test_git_discovery_of_plain_folders(meter, env):
    plain, missing = fresh(str(env.tmp)), fresh(str(env.tmp / "missing"))
    for call in (outcome(relquin.is_git_repo, plain), outcome(relquin.get_git_remote_url, missing),
                 outcome(relquin.find_git_repo, plain, fresh("/elsewhere")),
                 outcome(relquin.is_git_repo, object(), raises=TypeError)):
        assert_no_leak(meter, call, [plain, missing])


# --- version stamp and numbering -----------------------------------------------


@pytest.mark.parametrize("created_time, raises", [("2025-06-03 14:07:09", None), (None, None),
                                                  ("t", FileNotFoundError)])
def test_version_stamp(meter, env, created_time, raises):
    folder_path = fresh(str(env.tmp if raises is None else env.tmp / "missing"))
    version = fresh("tool-v25.6.3")
    call = outcome(relquin.create_version_file, folder_path, version, created_time, raises=raises)
    assert_no_leak(meter, call, [folder_path, version], rounds_of=0.5)


NUMBERING = {
    "highest plus one": dict(reply=listing(("tool-v25.6.4", {}), ("other-v25.6.9", {}))),
    "no token": dict(reply=listing(), token=""),
    "error status": dict(reply=Reply(500)),
    "not JSON": dict(reply=Reply(body=b"not json")),
    "tag not text": dict(reply=Reply(body=b'[{"tag_name": null}]')),
    "no connection": dict(reply=requests.ConnectionError),
    "interrupted": dict(reply=KeyboardInterrupt, raises=KeyboardInterrupt),
}


@pytest.mark.parametrize("case", list(NUMBERING))
def test_version_numbering(meter, env, case):
    spec = NUMBERING[case]
    env.server.routes[("GET", RELEASES)] = spec["reply"]
    if "token" in spec:
        env.monkeypatch.setenv("RELQUIN_TOKEN", spec["token"])
    name = fresh("tool")
    assert_no_leak(meter, outcome(relquin.get_next_version, name, raises=spec.get("raises")), [name])


def test_version_numbering_without_address(meter, env):
    env.vars = types.SimpleNamespace()
    env.monkeypatch.setattr(relquin, "vars", env.vars)
    assert_no_leak(meter, outcome(relquin.get_next_version, "tool", raises=AttributeError))


# --- publishing ------------------------------------------------------------------

CREATED = Reply(201, b'{"id": 7, "tag_name": "tool-v25.6.3"}')

PUBLISHING = {
    "published": dict(),
    "token too short": dict(token="short", raises=SystemExit),
    "creation refused": dict(create=Reply(409), raises=requests.HTTPError),
    "creation reply not JSON": dict(create=Reply(201, b"<html>"), raises=ValueError),
    "creation reply not an object": dict(create=Reply(201, b"[1, 2]"), raises=AttributeError),
    "no connection": dict(create=requests.ConnectionError, raises=requests.ConnectionError),
    "upload refused": dict(upload=Reply(500), raises=requests.HTTPError),
    "upload timed out": dict(upload=requests.Timeout, raises=requests.Timeout),
    "archive missing": dict(archive="missing.tar.gz", raises=FileNotFoundError),
}


@pytest.mark.parametrize("case", list(PUBLISHING))
def test_publishing(meter, env, case):
    spec = PUBLISHING[case]
    env.server.routes[("POST", RELEASES + "/")] = spec.get("upload", Reply(201, b"{}"))
    env.server.routes[("POST", RELEASES)] = spec.get("create", CREATED)
    if "token" in spec:
        env.monkeypatch.setenv("RELQUIN_TOKEN", spec["token"])
    (env.tmp / "tool-v25.6.3.tar.gz").write_bytes(b"archive bytes")
    archive = fresh(str(env.tmp / spec.get("archive", "tool-v25.6.3.tar.gz")))
    tag, title = fresh("tool-v25.6.3"), fresh("Release tool-v25.6.3 (tool)")
    call = outcome(relquin.create_relquin_release, tag, title, archive, raises=spec.get("raises"))
    assert_no_leak(meter, call, [tag, title, archive], rounds_of=0.5)


# --- package ----------------------------------------------------------------------


@pytest.fixture
def scripts(env):
    """A script root whose folder group holds a working tree with a remote and
    a package folder with a unique name (its archive goes to /tmp)."""
    root = env.tmp / "scripts"
    work_tree(root / "group", REMOTE)
    name = "leak" + uuid.uuid4().hex[:10]
    (root / "group" / name / "lib").mkdir(parents=True)
    (root / "group" / name / "main.py").write_text("print('main')\n")
    (root / "group" / name / "lib" / "util.py").write_text("X = 1\n")
    env.vars.SCRIPT_PATH = str(root)
    env.server.routes[("GET", RELEASES)] = listing()
    env.server.routes[("POST", RELEASES + "/")] = Reply(201, b"{}")
    env.server.routes[("POST", RELEASES)] = CREATED
    yield types.SimpleNamespace(root=root, name=name)
    remove_tmp_leftovers(name)


def refuse_stamp(folder_path, version, created_time=None):
    raise PermissionError(13, "Permission denied", folder_path)


PACKAGING = {
    "published": dict(),
    "folder missing": dict(folder="group/absent", raises=SystemExit),
    "no repository": dict(folder="{name}", raises=SystemExit, move_out=True),
    "publishing failed": dict(create=Reply(500), raises=SystemExit),
    "token too short": dict(token="short", raises=SystemExit),
    "stamp not written": dict(stamp=refuse_stamp, raises=PermissionError),
}


@pytest.mark.parametrize("case", list(PACKAGING))
def test_package(meter, env, scripts, case):
    spec = PACKAGING[case]
    if spec.get("move_out"):
        shutil.move(str(scripts.root / "group" / scripts.name), str(scripts.root / scripts.name))
    if "create" in spec:
        env.server.routes[("POST", RELEASES)] = spec["create"]
    if "token" in spec:
        env.monkeypatch.setenv("RELQUIN_TOKEN", spec["token"])
    if "stamp" in spec:
        env.monkeypatch.setattr(relquin, "create_version_file", spec["stamp"])
    folder_name = fresh(spec.get("folder", "group/{name}").format(name=scripts.name))
    call = outcome(relquin.package, folder_name, raises=spec.get("raises"))
    assert_no_leak(meter, call, [folder_name], rounds_of=0.2)


# --- listing and download ------------------------------------------------------------

ARCHIVE = package("tool", {"main.py": b"print('new')\n"}, folder_line="tool")
DOWNLOAD = URL + "/download/"


def named(reply, url):
    """The reply with the address the client fetched it from."""
    reply.url = url
    return reply


def published(env):
    """Two versions of the package tool; returns the replies, which must be let go of."""
    env.server.routes[("GET", DOWNLOAD)] = Reply(content=io.BytesIO(ARCHIVE).getvalue())
    env.server.routes[("GET", RELEASES)] = listing(
        ("tool-v25.6.2", {"tool-v25.6.2.tar.gz": DOWNLOAD + "tool-v25.6.2.tar.gz"}),
        ("tool-v25.6.1", {"tool.tar.gz": DOWNLOAD + "tool.tar.gz"}))


def replies(env):
    """The server's replies and the bytes they carry."""
    found = [reply for reply in env.server.routes.values() if isinstance(reply, Reply)]
    return found + [reply.content for reply in found if reply.content]


READING = {
    "listed": dict(function="get_versions", args=("tool",)),
    "nothing listed": dict(function="get_versions", args=("absent",)),
    "list refused": dict(function="get_versions", args=("tool",), list=Reply(401),
                         raises=requests.HTTPError),
    "list not JSON": dict(function="get_versions", args=("tool",), list=Reply(body=b"x"),
                          raises=ValueError),
    "tag not text": dict(function="get_versions", args=("tool",),
                         list=Reply(body=b'[{"tag_name": 5}]'), raises=AttributeError),
    "downloaded": dict(function="download_tar", args=("tool", "tool-v25.6.1")),
    "no such version": dict(function="download_tar", args=("tool", "tool-v25.6.9")),
    "download refused": dict(function="download_tar", args=("tool", "tool-v25.6.2"),
                             download=Reply(404), raises=requests.HTTPError),
    "download timed out": dict(function="download_tar", args=("tool", "tool-v25.6.2"),
                               download=requests.Timeout, raises=requests.Timeout),
    "token malformed": dict(function="get_versions", args=("tool",), token=TOKEN + "\r",
                            raises=ValueError),
    "token beyond ASCII": dict(function="get_versions", args=("tool",), token=TOKEN + "\u20ac",
                               raises=ValueError),
    "list refused, its address masked": dict(
        function="get_versions", args=("tool",), raises=requests.HTTPError,
        list=named(Reply(401), "http://ci:pw@forge.test/api/v1/repos/admin/release/releases")),
    "download elsewhere": dict(function="download_tar", args=("tool", "tool-v25.6.2"),
                               list=listing(("tool-v25.6.2", {
                                   "tool-v25.6.2.tar.gz": "http://elsewhere.test/d.tar.gz"})),
                               raises=ValueError),
}


@pytest.mark.parametrize("case", list(READING))
def test_listing_and_download(meter, env, case):
    spec = READING[case]
    published(env)
    if "list" in spec:
        env.server.routes[("GET", RELEASES)] = spec["list"]
    if "download" in spec:
        env.server.routes[("GET", DOWNLOAD)] = spec["download"]
    if "token" in spec:
        env.monkeypatch.setenv("RELQUIN_TOKEN", spec["token"])
    args = [fresh(arg) for arg in spec["args"]]
    call = outcome(getattr(relquin, spec["function"]), *args, raises=spec.get("raises"))
    assert_no_leak(meter, call, args + replies(env))


HOSTILE = tar_gz(folder("tool"), member("tool/version.txt", b"Folder: tool\n"),
                 symlink("tool/out", "../../.."))

EXTRACTING = {
    "extracted": dict(),
    "asset missing": dict(tar_name="absent.tar.gz", raises=SystemExit),
    "not a plain file name": dict(tar_name="../x.tar.gz", raises=ValueError),
    "download refused": dict(download=Reply(500), raises=requests.HTTPError),
    "member refused": dict(download=Reply(content=HOSTILE), raises=tarfile.TarError),
    "archive damaged": dict(download=Reply(content=b"\x1f\x8b not gzip"), raises=tarfile.ReadError),
    "links kept inside": dict(download=Reply(content=tar_gz(
        folder("tool"), member("tool/version.txt", b"Folder: tool\n"), symlink("tool/loop", "loop"),
        symlink("tool/nowhere", "absent"), hardlink("tool/again", "tool/version.txt")))),
    "hard link to a later member": dict(download=Reply(content=tar_gz(
        folder("tool"), hardlink("tool/early", "tool/late"), member("tool/late", b"x"))),
        raises=tarfile.TarError),
    "a file in the way": dict(download=Reply(content=tar_gz(
        folder("tool"), member("notes.txt", b"new"))), sibling="notes.txt",
        raises=FileExistsError),
}


@pytest.mark.parametrize("case", list(EXTRACTING))
def test_download_and_extract(meter, env, case):
    spec = EXTRACTING[case]
    published(env)
    if "download" in spec:
        env.server.routes[("GET", DOWNLOAD)] = spec["download"]
    tar_name = fresh(spec.get("tar_name", "tool-v25.6.2.tar.gz"))
    target = env.tmp / "scripts" / "tool"
    target.mkdir(parents=True)
    if "sibling" in spec:
        (target.parent / spec["sibling"]).write_text("kept")
    folder_path = fresh(str(target))
    call = outcome(relquin.download_and_extract, tar_name, folder_path, raises=spec.get("raises"))
    # An install's objects (archive readers, error objects) settle over
    # several hundred calls: full rounds, where one leaked object a call
    # would still show.
    assert_no_leak(meter, call, [tar_name, folder_path] + replies(env))
    if os.path.lexists(os.path.join("/tmp", tar_name)):
        os.remove(os.path.join("/tmp", tar_name))


# --- update ---------------------------------------------------------------------------


def answers(text):
    def answer(prompt):
        if text is None:
            raise EOFError
        return text

    return answer


UPDATING = {
    "updated": dict(),
    "script root a git repository": dict(git_root=True, raises=SystemExit),
    "no versions": dict(folder_name="absent", raises=SystemExit),
    "invalid selection": dict(answer="7", raises=SystemExit),
    "no answer": dict(answer=None, raises=EOFError),
    "download missing": dict(download=Reply(content=b""), raises=SystemExit),
    "stamp missing": dict(archive=package("tool", {"main.py": b"x"}), raises=SystemExit),
    "no folder in stamp": dict(archive=package("tool", {"version.txt": b"Version: x\n"}),
                               raises=SystemExit),
    "target outside the root": dict(archive=package("tool", {}, folder_line="../outside"),
                                    raises=SystemExit),
    "member refused": dict(archive=HOSTILE, raises=tarfile.TarError),
}


@pytest.mark.parametrize("case", list(UPDATING))
def test_update(meter, env, update_folder_cleared, case):
    spec = UPDATING[case]
    published(env)
    if "archive" in spec:
        env.server.routes[("GET", DOWNLOAD)] = Reply(content=spec["archive"])
    if "download" in spec:
        env.server.routes[("GET", DOWNLOAD)] = spec["download"]
    root = env.tmp / "scripts"
    (root / "tool").mkdir(parents=True)
    (root / "tool" / "old.py").write_text("old")
    if spec.get("git_root"):
        (root / ".git").mkdir()
    env.vars.SCRIPT_PATH = fresh(str(root))
    env.monkeypatch.setattr(relquin, "input", answers(spec.get("answer", "")), raising=False)
    folder_name = fresh(spec.get("folder_name", "group/tool"))
    call = outcome(relquin.update, folder_name, raises=spec.get("raises"))
    # Full rounds, as for download_and_extract.
    assert_no_leak(meter, call, [folder_name, env.vars.SCRIPT_PATH] + replies(env))

