"""Install benchmark: `download_and_extract` of a 100 MB, 1,500-file
release from the test release server into a folder that already holds an
older copy, beside `tar -xzf` and `tar -I pigz -xf` of the same archive over
an older copy. Prints the best of three runs of each and the ratios (target:
no slower than `tar -I pigz -xf`). `--cpus N` pins the whole bench (this
process, the server's thread and both tars) to N cores; without pigz on the
path its column is left out with a note.

    make bench-install                 # or, on two cores:
    PYTHONPATH=job_context .venv/bin/python bench/install_release.py --cpus 2
"""

import argparse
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


def pin(cpus):
    """Keeps this process (and so every thread and child it starts) on the
    first `cpus` cores it may run on; returns the cores chosen."""
    allowed = sorted(os.sched_getaffinity(0))
    if cpus is None:
        return allowed
    if not 0 < cpus <= len(allowed):
        sys.exit(f"--cpus must be between 1 and {len(allowed)}")
    chosen = allowed[-cpus:]  # the last ones: the first cores often carry other work
    os.sched_setaffinity(0, chosen)
    return chosen


def tar_time(command, archive_path, root):
    root.mkdir()
    untar = [*command, str(archive_path), "-C", str(root)]
    subprocess.run(untar, check=True)  # the older copy
    return best_of(lambda: subprocess.run(untar, check=True))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", type=int, help="pin the whole bench to this many cores")
    cores = pin(parser.parse_args().cpus)
    name = "benchtool"
    archive = release_archive(name)
    tar_name = f"{name}-v25.6.1.tar.gz"
    work = Path(tempfile.mkdtemp(prefix="bench-install-"))
    pigz = shutil.which("pigz")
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
        plain = tar_time(["tar", "-xzf"], archive_path, work / "tar")
        parallel = tar_time(["tar", "-I", "pigz", "-xf"], archive_path, work / "pigz") if pigz \
            else None
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"archive: {len(archive) / 1e6:.1f} MB compressed, {FILES} files, "
          f"{TOTAL / 1e6:.0f} MB unpacked; {len(cores)} cores ({','.join(map(str, cores))})")
    print(f"download_and_extract over an older copy: {ours:.2f} s (best of {RUNS})")
    print(f"tar -xzf over an older copy:             {plain:.2f} s (best of {RUNS})")
    if parallel is None:
        print("tar -I pigz -xf:                         not measured: pigz is not installed")
    else:
        print(f"tar -I pigz -xf over an older copy:      {parallel:.2f} s (best of {RUNS})")
    print(f"ratio to tar -xzf:        {ours / plain:.2f}")
    if parallel is not None:
        print(f"ratio to tar -I pigz -xf: {ours / parallel:.2f} (target: at most 1.00)")


if __name__ == "__main__":
    main()
