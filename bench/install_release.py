"""Install benchmark: `download_and_extract` of a 100 MB, 1,500-file
release from the test release server into a folder that already holds an
older copy, beside `tar -xzf` of the same archive over an older copy.
Prints the best of three runs of each and the ratio (target: within 1.5
times `tar -xzf`).

    make bench-install                 # or:
    PYTHONPATH=job_context .venv/bin/python bench/install_release.py
"""

import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "helpers"))

from release_server import ReleaseServer  # noqa: E402

from morvath import job  # noqa: E402
from morvath.service import relquin  # noqa: E402

FILES = 1500
TOTAL = 100_000_000
RUNS = 3


def release_archive(name):
    """A gzip tar of folder `name`: 1,500 files in 30 folders, about 100 MB
    (half text-like, half noise, so gzip does some work)."""
    rng = random.Random(7)
    noise = rng.randbytes(1 << 20)
    text = b"".join(b"measure value %d within limit\n" % n for n in range(40000))
    buffer = io.BytesIO()
    size = TOTAL // FILES
    with tarfile.open(fileobj=buffer, mode="w:gz", compresslevel=6) as archive:
        for number in range(FILES):
            source = noise if number % 2 else text
            start = rng.randrange(0, len(source) - size)
            data = source[start:start + size]
            info = tarfile.TarInfo(f"{name}/group{number % 30}/file{number}.dat")
            info.size, info.mode, info.mtime = len(data), 0o644, 1_700_000_000
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def best_of(run):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def main():
    name = "benchtool"
    archive = release_archive(name)
    tar_name = f"{name}-v25.6.1.tar.gz"
    work = Path(tempfile.mkdtemp(prefix="bench-install-"))
    try:
        with ReleaseServer() as server:
            server.add_release(f"{name}-v25.6.1", assets={tar_name: archive})
            job.vars.RELQUIN_URL = server.url
            os.environ["RELQUIN_TOKEN"] = server.token
            ours_root = work / "ours"
            ours_root.mkdir()
            relquin.print = lambda *args: None
            relquin.download_and_extract(tar_name, str(ours_root / name))  # the older copy
            ours = best_of(lambda: relquin.download_and_extract(tar_name, str(ours_root / name)))
        archive_path = work / tar_name
        archive_path.write_bytes(archive)
        tar_root = work / "tar"
        tar_root.mkdir()
        untar = ["tar", "-xzf", str(archive_path), "-C", str(tar_root)]
        subprocess.run(untar, check=True)  # the older copy
        plain = best_of(lambda: subprocess.run(untar, check=True))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"archive: {len(archive) / 1e6:.1f} MB compressed, {FILES} files, "
          f"{TOTAL / 1e6:.0f} MB unpacked")
    print(f"download_and_extract over an older copy: {ours:.2f} s (best of {RUNS})")
    print(f"tar -xzf over an older copy:             {plain:.2f} s (best of {RUNS})")
    print(f"ratio: {ours / plain:.2f} (target: at most 1.5)")


if __name__ == "__main__":
    main()
