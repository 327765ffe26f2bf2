"""Bounds of an install: members of a kind not supported (sparse files),
the free-space reserve of the receiving file system (5 % of it or 256 MiB,
the smaller), archives thousands of folders deep, and the archive read to
its last byte. The bombs run in a fresh interpreter with a small tmpfs of
its own, mounted in a private mount namespace."""

import gzip
import io
import json
import os
import tarfile
import textwrap
import zlib

import pytest
from archives import folder, member, old_folder, tar_gz, tree
from fresh_interpreter import run_python

from morvath.service import relquin

TIB = 1 << 40
SMALL_FS_BYTES = 64 << 20


def header(info, tar_format=tarfile.GNU_FORMAT):
    return info.tobuf(tar_format, "utf-8", "surrogateescape")


def gzipped(*blocks):
    """A gzip tar of raw blocks, with its end marker."""
    return gzip.compress(b"".join(blocks) + b"\0" * 1024, mtime=0)


def top_folder(name):
    info = tarfile.TarInfo(name)
    info.type, info.mode = tarfile.DIRTYPE, 0o755
    return header(info)


def gnu_sparse(name):
    """A GNU sparse member: one byte stored, at the end of 1 TiB of hole."""
    info = tarfile.TarInfo(name)
    info.type, info.size, info.mode = tarfile.GNUTYPE_SPARSE, 1, 0o644
    block = bytearray(header(info))
    block[386:398] = tarfile.itn(TIB - 1, 12, tarfile.GNU_FORMAT)  # the one region's offset
    block[398:410] = tarfile.itn(1, 12, tarfile.GNU_FORMAT)  # and length
    block[483:495] = tarfile.itn(TIB, 12, tarfile.GNU_FORMAT)  # the file's real size
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block) + b"x" + b"\0" * 511


def pax_sparse(name):
    """The same member in the PAX form (GNU sparse 0.1)."""
    info = tarfile.TarInfo(name + ".sparse")
    info.size = 1
    info.pax_headers = {"GNU.sparse.map": f"{TIB - 1},1", "GNU.sparse.size": str(TIB),
                        "GNU.sparse.name": name}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as archive:
        archive.addfile(info, io.BytesIO(b"x"))
    return out.getvalue()[:-1024]  # without its end marker


def sparse_bomb(name, form):
    return gzipped(top_folder(name), form(f"{name}/sparse"))


def gzip_bomb(name):
    """About 1 MB of gzip unpacking to a 1 GiB file of zeros."""
    info = tarfile.TarInfo(f"{name}/zeros")
    info.size, info.mode = 1 << 30, 0o644
    deflate = zlib.compressobj(9, zlib.DEFLATED, 31)
    parts = [deflate.compress(top_folder(name) + header(info))]
    zeros = bytes(1 << 20)
    parts += [deflate.compress(zeros) for _ in range(1 << 10)]
    parts.append(deflate.compress(b"\0" * 1024) + deflate.flush())
    return b"".join(parts)


@pytest.fixture(scope="module")
def bombs():
    return {"gzip": gzip_bomb("pkg"), "sparse-gnu": sparse_bomb("pkg", gnu_sparse),
            "sparse-pax": sparse_bomb("pkg", pax_sparse)}


# The first lines of a fresh interpreter with a small tmpfs at $SMALL_FS,
# seen by it alone; the module's requests stand in for a server whose
# listed asset has a size ($SIZED) or not, and whose body is the file
# $BODY, or zeros without end.
SMALL_FS = """
import ctypes, io, json, os, sys

libc = ctypes.CDLL(None, use_errno=True)

def skip(what):
    print(json.dumps({"skipped": what + ": " + os.strerror(ctypes.get_errno())}))
    sys.exit(0)

if libc.unshare(0x00020000) != 0:
    skip("unshare(CLONE_NEWNS)")
if libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
    skip("private mounts")
if libc.mount(b"tmpfs", os.environ["SMALL_FS"].encode(), b"tmpfs", 0,
              b"size=%d" % int(os.environ["SMALL_FS_BYTES"])) != 0:
    skip("a tmpfs")

import requests
from morvath import job
from morvath.service import relquin
from archives import old_folder, tree

class Body:
    # A raw body: the bytes of the file `path`, none for None, zeros
    # without end for "".
    connection = None

    def __init__(self, path=None):
        self.data = None if path == "" else io.BytesIO(open(path, "rb").read() if path else b"")

    def read1(self, amt=None, decode_content=None):
        return self.data.read1(amt) if self.data else bytes(amt)

class Reply:
    status_code, headers = 200, {}

    def __init__(self, listed=None, raw=None):
        self.listed, self.raw = listed, raw or Body()

    def json(self):
        return self.listed

    def raise_for_status(self):
        pass

class Server:
    exceptions = requests.exceptions

    def get(self, url, **kwargs):
        if url.endswith("/releases"):
            asset = {"name": "pkg.tar.gz", "browser_download_url": "http://forge.test/pkg"}
            if os.environ["SIZED"]:
                asset["size"] = os.path.getsize(os.environ["BODY"])
            return Reply([{"tag_name": "pkg-v25.6.1", "assets": [asset]}])
        return Reply(raw=Body(os.environ["BODY"]))

job.vars.RELQUIN_URL = "http://forge.test"
relquin.requests = Server()
relquin.print = lambda *args, **kwargs: None
"""

INSTALL = """
scripts = os.path.join(os.environ["SMALL_FS"], "scripts")
os.mkdir(scripts)
target = old_folder(__import__("pathlib").Path(scripts), "pkg")
before = tree(target.parent)
try:
    relquin.download_and_extract("pkg.tar.gz", str(target))
    raised = None
except Exception as error:
    raised = [type(error).__name__, getattr(error, "errno", None), str(error)]
status = os.statvfs(os.environ["SMALL_FS"])
print(json.dumps({"raised": raised, "kept": tree(target.parent) == before,
                  "left": sorted(os.listdir(os.environ["SMALL_FS"])),
                  "tmp_left": sorted(os.listdir("/tmp")),
                  "free": status.f_bavail * status.f_frsize}))
"""


def in_small_fs(tmp_path, code, body, sized, mount=None):
    small = tmp_path / "small"
    small.mkdir()
    done = run_python(SMALL_FS + textwrap.dedent(code), timeout=120, env={
        "SMALL_FS": str(mount or small), "SMALL_FS_BYTES": str(SMALL_FS_BYTES),
        "BODY": str(body) if body else "", "SIZED": "1" if sized else ""})
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout.splitlines()[-1])
    if "skipped" in seen:
        pytest.skip(f"no small file system of its own here ({seen['skipped']})")
    return seen


@pytest.mark.parametrize("bomb, refusal", [
    ("sparse-gnu", "TarError"), ("sparse-pax", "TarError"), ("gzip", "OSError")])
def test_bombs_stop_before_the_file_system_fills(tmp_path, bombs, bomb, refusal):
    body = tmp_path / "bomb.tar.gz"
    body.write_bytes(bombs[bomb])

    seen = in_small_fs(tmp_path, INSTALL, body, sized=True)

    kind, number, message = seen["raised"]
    assert kind == refusal
    if refusal == "TarError":
        assert message.startswith("refused archive member 'pkg/sparse': it is a sparse file")
    else:
        assert number == 28 and "less than the reserve of 3355443 bytes free" in message
    assert seen["kept"]
    assert seen["left"] == ["scripts"]
    assert seen["free"] > SMALL_FS_BYTES * 0.9


def test_a_download_without_a_listed_size_stops_at_the_reserve(tmp_path):
    # The tmpfs is mounted over /tmp, where the download goes; the body never ends.
    seen = in_small_fs(tmp_path, INSTALL, None, sized=False, mount="/tmp")

    kind, number, message = seen["raised"]
    assert (kind, number) == ("OSError", 28)
    assert "/tmp/pkg.tar.gz" in message and "less than the reserve" in message
    assert seen["kept"]
    assert seen["tmp_left"] == ["scripts"]
    assert seen["free"] > SMALL_FS_BYTES * 0.9


@pytest.mark.parametrize("form", [gnu_sparse, pax_sparse], ids=["gnu", "pax"])
def test_sparse_members_are_refused_as_a_kind_not_supported(pkg, tmp_path, form):
    name, publish = pkg
    target = old_folder(tmp_path, name)
    before = tree(tmp_path)
    bomb = sparse_bomb(name, form)
    assert len(bomb) < 300
    tar_name = publish(bomb)

    with pytest.raises(tarfile.TarError, match=f"'{name}/sparse': it is a sparse file"):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(tmp_path) == before


DEPTH = 2000
# The sanitizers slow the interpreter and the placement down about fourfold.
DEEP_SECONDS = 20 * (4 if os.environ.get("MORVATH_SANITIZED") else 1)


def test_an_archive_thousands_of_folders_deep_installs_quickly(server, pkg, tmp_path):
    name, publish = pkg
    path, members = name, [folder(name)]
    for _ in range(DEPTH):
        path += "/a"
        members.append(folder(path))
    members.append(member(f"{path}/deepest", b"deep"))
    tar_name = publish(tar_gz(*members))
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    in_tmp = sorted(os.listdir("/tmp"))

    done = run_python(
        f"""
        from morvath import job
        from morvath.service import relquin
        job.vars.RELQUIN_URL = {server.url!r}
        relquin.download_and_extract({tar_name!r}, {str(scripts / name)!r})
        """,
        env={"RELQUIN_TOKEN": server.token},
        timeout=DEEP_SECONDS,
    )

    assert done.returncode == 0, done.stderr
    folder_fd = os.open(scripts / name, os.O_RDONLY)
    try:
        deepest = os.open(os.sep.join(["a"] * DEPTH + ["deepest"]), os.O_RDONLY, dir_fd=folder_fd)
        assert os.read(deepest, 10) == b"deep"
        os.close(deepest)
    finally:
        os.close(folder_fd)
    assert sorted(os.listdir("/tmp")) == in_tmp
    assert os.listdir(scripts) == [name]


def damaged_crc(archive):
    return archive[:-8] + bytes(b ^ 0xFF for b in archive[-8:-4]) + archive[-4:]


def damaged_length(archive):
    return archive[:-4] + (int.from_bytes(archive[-4:], "little") + 1).to_bytes(4, "little")


def later_header_damaged(name):
    first = tarfile.TarInfo(f"{name}/first")
    first.size = 5
    second = tarfile.TarInfo(f"{name}/second")
    second.size = 6
    return gzipped(top_folder(name), header(first), b"first".ljust(512, b"\0"),
                   b"not a header".ljust(512, b"x"), header(second), b"second".ljust(512, b"\0"))


@pytest.mark.parametrize("archive, error, message", [
    (lambda name: damaged_crc(tar_gz(folder(name), member(f"{name}/a", b"a"))),
     gzip.BadGzipFile, "CRC check failed"),
    (lambda name: damaged_length(tar_gz(folder(name), member(f"{name}/a", b"a"))),
     gzip.BadGzipFile, "Incorrect length"),
    (later_header_damaged, tarfile.ReadError, "invalid header at offset 1536"),
], ids=["check-value", "length", "later-header"])
def test_the_archive_is_read_to_its_end(pkg, tmp_path, archive, error, message):
    name, publish = pkg
    target = old_folder(tmp_path, name)
    before = tree(tmp_path)
    tar_name = publish(archive(name))

    with pytest.raises(error, match=message):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(tmp_path) == before
