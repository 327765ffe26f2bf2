"""The bytes of the archive `package` uploads, beside the bytes the host's
tarfile writes for the same folder and archive name: the gzip header, and
the ustar headers tarfile's reader does not show (it reads an extended
header's exact time over the ustar field's whole second)."""

import gzip
import io
import os
import stat
import tarfile
import time
from pathlib import Path

import pytest
from package_fakes import exclude_patterns, make_folder

from morvath.service import relquin

HALF_SECOND_NS = 5 * 10**8


def packaged(publishing, folder_name):
    """`package` run on `folder_name`; the archive's bytes as uploaded and
    tarfile's archive of the same folder under the same file name."""
    captured = {}

    def capture(tag, title, tarball_path):
        captured["ours"] = Path(tarball_path).read_bytes()
        reference = publishing.tmp_path / "reference" / os.path.basename(tarball_path)
        reference.parent.mkdir()
        captured["before"] = int(time.time())
        with tarfile.open(reference, "w:gz") as tar:
            tar.add(publishing.calls[0][1], arcname=os.path.basename(folder_name),
                    filter=exclude_patterns)
        captured["host"] = reference.read_bytes()

    publishing.release_action = capture
    before = int(time.time())
    relquin.package(folder_name)
    captured["started"] = before
    return captured


def gzip_header(data):
    """ID1 ID2 CM FLG MTIME XFL OS, then FNAME when FLG says so."""
    header = {"magic": data[:2], "method": data[2], "flags": data[3],
              "mtime": int.from_bytes(data[4:8], "little"), "xfl": data[8], "os": data[9],
              "name": None}
    assert header["flags"] & ~0x08 == 0, "only FNAME is ever set"
    if header["flags"] & 0x08:
        header["name"] = data[10:data.index(b"\0", 10)]
    return header


@pytest.mark.parametrize("folder_name, stored", [
    ("tool", "same"),
    ("工具", "same"),  # not Latin-1: neither stores a name
    # Latin-1 but not ASCII: the host stores it in Latin-1, ours only
    # records plain ASCII names.
    ("café", None),
])
def test_gzip_header_names_the_archive_as_the_host_does(script_root, publishing, folder_name,
                                                        stored):
    make_folder(script_root, folder_name)
    archive = packaged(publishing, folder_name)
    after = int(time.time())
    ours, host = gzip_header(archive["ours"]), gzip_header(archive["host"])

    assert ours["magic"] == host["magic"] == b"\x1f\x8b"
    assert ours["method"] == host["method"] == 8
    assert ours["os"] == host["os"] == 255  # unknown
    if stored == "same":
        assert ours["name"] == host["name"]
        assert ours["flags"] == host["flags"]
    else:
        assert host["name"] == os.path.basename(publishing.archive)[:-3].encode("latin-1")
        assert ours["name"] is stored
        assert ours["flags"] == 0
    if folder_name == "tool":
        # The archive's file name without ".gz".
        assert ours["name"] == f"{publishing.tag}.tar".encode()
    # Written while `package` ran; XFL 0, as the host marks levels other
    # than its fastest and best.
    assert archive["started"] <= ours["mtime"] <= after
    assert ours["xfl"] == 0
    assert gzip.decompress(archive["ours"])  # one well-formed member


def ustar_headers(archive):
    """Member name -> the member's own 512-byte ustar block."""
    raw = gzip.decompress(archive)
    blocks = {}
    with tarfile.open(fileobj=io.BytesIO(raw)) as tar:
        for member in tar:
            blocks[member.name] = raw[member.offset_data - 512:member.offset_data]
    return blocks


def ustar_mtime(block):
    return int(block[136:147], 8)


def test_ustar_time_is_the_whole_second_the_host_stores(script_root, publishing):
    folder = make_folder(script_root)
    seconds = {"whole": 1_700_000_000, "half-even": 1_700_000_000, "half-odd": 1_700_000_001,
               "quarter": 1_700_000_001, "three-quarters": 1_700_000_000}
    fraction = {"whole": 0, "quarter": HALF_SECOND_NS // 2, "three-quarters": 3 * HALF_SECOND_NS // 2}
    for name, whole in seconds.items():
        path = folder / name
        path.write_text(name)
        stamp = whole * 10**9 + fraction.get(name, HALF_SECOND_NS)
        os.utime(path, ns=(stamp, stamp))
    archive = packaged(publishing, "tool")

    ours, host = ustar_headers(archive["ours"]), ustar_headers(archive["host"])
    times = {name: ustar_mtime(ours[f"tool/{name}"]) for name in seconds}
    assert times == {name: ustar_mtime(host[f"tool/{name}"]) for name in seconds}
    # tarfile rounds the float time, halves to the even second.
    assert times == {"whole": 1_700_000_000, "half-even": 1_700_000_000,
                     "half-odd": 1_700_000_002, "quarter": 1_700_000_001,
                     "three-quarters": 1_700_000_001}


def test_every_ustar_block_is_the_hosts(script_root, publishing):
    folder = make_folder(script_root)
    (folder / ("n" * 120)).write_text("long name")
    (folder / "café.txt").write_text("accent")
    (folder / ("é" * 60 + "x" * 60)).write_text("cut after the accents are replaced")
    (folder / os.fsdecode(b"raw\xff\xe2\x82\xac")).write_text("not utf-8")
    os.symlink("main.py", folder / "link")
    os.symlink("t" * 150, folder / "long_link")
    os.link(folder / "main.py", folder / "zz_hard")
    os.chmod(folder / "main.py", 0o4755)
    os.mkfifo(folder / "fifo")
    os.utime(folder / "lib" / "util.py", ns=(0, 1_700_000_000_123_456_789))
    if os.geteuid() == 0:
        os.mknod(folder / "null_dev", stat.S_IFCHR | 0o600, os.makedev(1, 3))
        os.chown(folder / "main.py", 3_000_000, 3_000_001)  # past the ustar fields
    archive = packaged(publishing, "tool")

    ours, host = ustar_headers(archive["ours"]), ustar_headers(archive["host"])
    assert list(ours) == list(host)
    for name in ours:
        assert ours[name] == host[name], name
