"""Damaged, cut and foreign archives fail an install exactly as the host's
own reader fails on them: the same exception class and message as
`tarfile.open(path, "r:gz")` reading every member's data and then the rest
of the stream. Sound variants of the gzip format (header fields, padding,
several members) install as the host reads them."""

import functools
import gzip
import random
import struct
import tarfile
import zlib

import pytest
from archives import folder, member, old_folder, tar_gz, tree

from morvath.service import relquin


@functools.lru_cache(maxsize=None)
def sample(name):
    """A small archive and one whose member is large and compressible, so a
    fault deep inside it lies far from any header."""
    words = random.Random(3).choices([b"alpha ", b"beta ", b"gamma\n", b"delta "], k=400_000)
    return tar_gz(folder(name), member(f"{name}/small.txt", b"small"),
                  member(f"{name}/large.txt", b"".join(words)))


def raw_deflate(data):
    squeeze = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    return squeeze.compress(data) + squeeze.flush()


def gzip_member(data, flags=0, extra=b""):
    """A gzip member with header fields of `flags` (FHCRC, FEXTRA, FNAME,
    FCOMMENT) filled in."""
    head = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\xff"
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += b"name.tar\0"
    if flags & 16:
        head += b"a comment\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head + raw_deflate(data) + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def plain_tar(name):
    return gzip.decompress(sample(name))


def flipped(data, at, mask=0x55):
    return data[:at] + bytes([data[at] ^ mask]) + data[at + 1:]


def middle(data):
    return len(data) // 2


DAMAGES = {
    "not gzip": lambda name: plain_tar(name),
    "empty": lambda name: b"",
    "magic only": lambda name: b"\x1f\x8b",
    "one byte": lambda name: b"\x1f",
    "other method": lambda name: sample(name)[:2] + b"\x07" + sample(name)[3:],
    "cut in the header": lambda name: sample(name)[:6],
    "cut in the file name": lambda name: gzip_member(plain_tar(name), flags=8)[:14],
    "cut in the first block": lambda name: sample(name)[:40],
    "cut in the middle": lambda name: sample(name)[:middle(sample(name))],
    "cut before the trailer": lambda name: sample(name)[:-8],
    "cut in the trailer": lambda name: sample(name)[:-3],
    "data damaged at the start": lambda name: flipped(sample(name), 12, 0xFF),
    "data damaged in the middle": lambda name: flipped(sample(name), middle(sample(name))),
    "check value": lambda name: flipped(sample(name), len(sample(name)) - 6),
    "length": lambda name: flipped(sample(name), len(sample(name)) - 2),
    "garbage after it": lambda name: sample(name) + b"xy",
    "one byte after it": lambda name: sample(name) + b"x",
    "a cut member after it": lambda name: sample(name) + sample(name)[:30],
    "zeros after it": lambda name: sample(name) + b"\0" * 700,
    "two members": lambda name: (gzip_member(plain_tar(name)[:70_000])
                                 + gzip_member(plain_tar(name)[70_000:])),
    "header fields": lambda name: gzip_member(plain_tar(name), flags=2 | 4 | 8 | 16, extra=b"xx"),
}


def host_outcome(path):
    """What the host's reader makes of the archive: None and the files it
    holds, or the exception's class and message."""
    files = {}
    try:
        with tarfile.open(path, "r:gz") as archive:
            for found in archive:
                if found.isfile():
                    files[found.name] = archive.extractfile(found).read()
            archive.fileobj.seek(archive.offset)
            archive.fileobj.read()
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        return type(error), str(error)
    return None, files


@pytest.mark.parametrize("damage", DAMAGES.values(), ids=DAMAGES.keys())
def test_an_install_fails_as_the_hosts_reader_fails(pkg, tmp_path, damage):
    name, publish = pkg
    archive = damage(name)
    path = tmp_path / "archive.tar.gz"
    path.write_bytes(archive)
    expected, files = host_outcome(path)
    target = old_folder(tmp_path / "scripts", name)
    before = tree(tmp_path / "scripts")
    tar_name = publish(archive)

    if expected is None:
        relquin.download_and_extract(tar_name, str(target))
        for found, data in files.items():
            assert (tmp_path / "scripts" / found).read_bytes() == data
        return
    with pytest.raises(Exception) as raised:  # noqa: PT011 - compared with the host's below
        relquin.download_and_extract(tar_name, str(target))
    assert (raised.type, str(raised.value)) == (expected, files)
    assert tree(tmp_path / "scripts") == before
