"""The unpacking's own threads (inflating, checking) end with the install
on every way out, and an interrupt reaches the caller while the unpacking
waits for bytes."""

import builtins
import functools
import gzip
import os
import random
import signal
import tarfile
import threading
import time
import zlib

import pytest
from archives import folder, member, old_folder, tar_gz, tree

from morvath.service import relquin


def native_threads():
    """Threads of the process the interpreter does not know of."""
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def settles_at(count, within=2.0):
    """Whether the native threads come back to `count` (a server thread
    may still be on its way out)."""
    deadline = time.monotonic() + within
    while native_threads() != count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


@functools.lru_cache(maxsize=None)
def large_package(name, files=20):
    rng = random.Random(5)
    words = [b"alpha ", b"beta ", b"gamma\n", b"delta "]
    return tar_gz(folder(name), *(member(f"{name}/f{n}.txt", b"".join(rng.choices(words, k=40_000)))
                                  for n in range(files)))


class InterruptsAtMember:
    """Stands in for tarfile: the member loop is interrupted at the fourth
    member, as a Ctrl-C landing in the interpreter there would."""

    TarError = tarfile.TarError
    ReadError = tarfile.ReadError

    @staticmethod
    def open(*args, **kwargs):
        archive = tarfile.open(*args, **kwargs)

        class Interrupted(type(archive)):
            def __iter__(self):
                for number, found in enumerate(super().__iter__()):
                    if number == 3:
                        raise KeyboardInterrupt
                    yield found

        archive.__class__ = Interrupted
        return archive


def cut_in_the_middle(archive):
    return archive[:len(archive) // 2]


@pytest.mark.parametrize("failure, error", [
    ("interrupted", KeyboardInterrupt),
    ("cut short", EOFError),
    ("damaged", (zlib.error, gzip.BadGzipFile, tarfile.ReadError)),
])
def test_the_threads_end_with_a_failed_install(pkg, tmp_path, monkeypatch, failure, error):
    name, publish = pkg
    archive = large_package(name)
    if failure == "interrupted":
        monkeypatch.setattr(relquin, "tarfile", InterruptsAtMember)
    elif failure == "cut short":
        archive = cut_in_the_middle(archive)
    else:
        archive = archive[:len(archive) // 2] + bytes(64) + archive[len(archive) // 2 + 64:]
    target = old_folder(tmp_path, name)
    before = tree(tmp_path)
    started_with = native_threads()

    with pytest.raises(error):
        relquin.download_and_extract(publish(archive), str(target))

    assert settles_at(started_with)
    assert tree(tmp_path) == before


def test_an_interrupt_reaches_the_caller_while_the_unpacking_waits(pkg, tmp_path, monkeypatch):
    name, publish = pkg
    archive = large_package(name)
    tar_name = publish(archive)
    target = old_folder(tmp_path, name)
    before = tree(tmp_path)
    reading, writing = os.pipe()

    closed = threading.Event()

    def feed_half_then_interrupt():
        os.write(writing, archive[:len(archive) // 2])
        time.sleep(0.3)  # the unpacking now waits for the rest
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(3)
        closed.set()
        os.close(writing)

    def archive_through_the_pipe(path, mode="r", *args, **kwargs):
        if mode == "rb" and os.fspath(path).endswith(tar_name):
            return builtins.open(reading, "rb")
        return builtins.open(path, mode, *args, **kwargs)

    monkeypatch.setattr(relquin, "open", archive_through_the_pipe, raising=False)
    feeder = threading.Thread(target=feed_half_then_interrupt)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        feeder.start()
        with pytest.raises(KeyboardInterrupt):
            relquin.download_and_extract(tar_name, str(target))
        assert not closed.is_set()  # it came while the stream still stalled
    finally:
        feeder.join()
        signal.signal(signal.SIGINT, previous)
    assert tree(tmp_path) == before


class OwnReadError(tarfile.ReadError):
    pass


class TarfileWithOwnReadError:
    """Stands in for tarfile with a ReadError of its own: a member cut
    short must raise the module's tarfile's error, not the real one's."""

    TarError = tarfile.TarError
    ReadError = OwnReadError
    open = staticmethod(tarfile.open)


def test_a_member_cut_short_raises_the_modules_own_tarfile_error(pkg, tmp_path, monkeypatch):
    name, publish = pkg
    whole = gzip.decompress(large_package(name, files=2))
    cut = gzip.compress(whole[:512 * 3 + 1000])  # inside the second file's data
    monkeypatch.setattr(relquin, "tarfile", TarfileWithOwnReadError)
    target = old_folder(tmp_path, name)
    before = tree(tmp_path)

    with pytest.raises(OwnReadError, match="unexpected end of data"):
        relquin.download_and_extract(publish(cut), str(target))

    assert tree(tmp_path) == before
