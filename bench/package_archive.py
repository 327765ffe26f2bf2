"""Packaging benchmark: `package` against the host's tarfile "w:gz".

Generates two script folders (about 200 MB and 50 MB: a few thousand files,
source text, logs and binary data mixed, nested folders, a `.git` and
`__pycache__` folders that the archive leaves out), packages each with
`relquin.package` while the functions it calls are replaced by recorders
(the release "upload" only notes the archive's size), writes the same folder
with the same exclusions through `tarfile.open(path, "w:gz")` (its default
level 9), and prints both times, both sizes and the ratios. Each `package`
run happens in a fresh interpreter that reports the growth of its peak
resident memory over the call, which must not grow with the folder's size.

    make bench-package                 # or:
    PYTHONPATH=job_context .venv/bin/python bench/package_archive.py [--keep DIR]
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MB = 1_000_000

WORDS = (
    "voltage current measure limit pass fail dut power rail sense relay channel "
    "calibrate offset gain sample average retry timeout config fixture probe "
    "assert result expected actual tolerance step case setup teardown log info"
).split()


def make_text_lines(rng, count):
    lines = []
    for _ in range(count):
        indent = " " * (4 * rng.randint(0, 3))
        words = rng.choices(WORDS, k=rng.randint(5, 12))
        kind = rng.random()
        if kind < 0.4:
            lines.append(f"{indent}{words[0]}_{words[1]} = {rng.uniform(-50, 50):.4f}  # {' '.join(words[2:])}")
        elif kind < 0.7:
            lines.append(f"{indent}def {'_'.join(words[:3])}(self, {words[3]}, {words[4]}=None):")
        else:
            stamp = f"2025/06/{rng.randint(1, 28):02d} {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}"
            lines.append(f"{stamp} {words[0].upper()} {' '.join(words[1:])} {rng.randint(0, 99999)}")
    return lines


def generate_folder(root, total_bytes, seed):
    """A script folder of about `total_bytes`; returns (files, bytes)."""
    rng = random.Random(seed)
    lines = make_text_lines(rng, 4000)
    wave = bytes((128 + int(100 * ((i % 200) / 100 - 1) ** 3) + rng.randint(-2, 2)) & 0xFF
                 for i in range(1 << 16))
    dirs = [root]
    for _ in range(60):
        parent = rng.choice(dirs)
        child = parent / f"{rng.choice(WORDS)}_{len(dirs)}"
        child.mkdir(parents=True)
        dirs.append(child)
    written = files = 0
    while written < total_bytes:
        folder = rng.choice(dirs)
        kind = rng.random()
        if kind < 0.6:
            size = int(rng.paretovariate(1.3) * 8000)
            data = "\n".join(rng.choices(lines, k=max(1, size // 45))).encode() + b"\n"
            name = f"{rng.choice(WORDS)}_{files}.{rng.choice(['py', 'py', 'csv', 'log', 'txt'])}"
        elif kind < 0.85:
            size = int(rng.paretovariate(1.2) * 15000)
            pieces, have = [], 0
            while have < size:
                start = rng.randrange(0, len(wave) - 4096)
                piece = wave[start:start + rng.randint(512, 4096)]
                pieces.append(piece)
                have += len(piece)
            data = b"".join(pieces)
            name = f"trace_{files}.bin"
        else:
            data = rng.randbytes(int(rng.paretovariate(1.2) * 10000))
            name = f"image_{files}.img"
        data = data[: max(0, total_bytes - written) + 1]
        (folder / name).write_bytes(data)
        written += len(data)
        files += 1
        if files % 200 == 0:
            cache = folder / "__pycache__"
            cache.mkdir(exist_ok=True)
            (cache / f"m{files}.cpython-310.pyc").write_bytes(rng.randbytes(20000))
    git = root / ".git"
    (git / "objects").mkdir(parents=True)
    (git / "config").write_text('[remote "origin"]\n\turl = https://forge.example/scripts.git\n')
    for i in range(50):
        (git / "objects" / f"pack{i}").write_bytes(rng.randbytes(100000))
    return files, written


# The `package` run, in a fresh interpreter: the functions `package` calls
# are recorders, the upload notes the archive's size and keeps a hard link
# to it for the comparison of members; prints JSON.
PACKAGE_RUN = textwrap.dedent(
    """
    import contextlib, io, json, os, sys, time
    from morvath.job import vars
    from morvath.service import relquin

    script_root, name, tag = sys.argv[1:4]
    vars.SCRIPT_PATH = script_root
    vars.RELQUIN_URL = "http://127.0.0.1:9"
    noted = {}

    def record_release(tag_name, title, tarball_path):
        noted["size"] = os.path.getsize(tarball_path)
        os.link(tarball_path, os.environ["BENCH_KEEP_ARCHIVE"])  # kept for the comparison
        return {"id": 1}

    def stamp(folder_path, version, created_time=None):
        path = os.path.join(folder_path, "version.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"Version: {version}\\n")
        return path

    relquin.find_git_repo = lambda start, root: (os.path.join(root, name), "https://forge.example/s.git")
    relquin.get_next_version = lambda base: tag
    relquin.create_version_file = stamp
    relquin.create_relquin_release = record_release
    def peak_kb():
        # The process's resident high-water mark (ru_maxrss would carry the
        # parent's over the exec).
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    before = peak_kb()
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        relquin.package(name)
    seconds = time.perf_counter() - start
    after = peak_kb()
    print(json.dumps({"seconds": seconds, "size": noted["size"],
                      "peak_rss_kb": after, "rss_growth_kb": after - before}))
    """
)


def run_package(script_root, name, tag, keep_archive):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(REPO / "job_context"), env.get("PYTHONPATH", "")])
    env["BENCH_KEEP_ARCHIVE"] = keep_archive
    done = subprocess.run([sys.executable, "-c", PACKAGE_RUN, str(script_root), name, tag],
                          capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        sys.exit(f"package run failed:\n{done.stderr}")
    return json.loads(done.stdout.splitlines()[-1])


def exclude_patterns(tarinfo):
    if tarinfo.name.endswith(".git") or "__pycache__" in tarinfo.name:
        return None
    return tarinfo


def run_tarfile(folder, name, archive):
    start = time.perf_counter()
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(folder, arcname=name, filter=exclude_patterns)
    return time.perf_counter() - start, os.path.getsize(archive)


def member_names(archive):
    with tarfile.open(archive, "r:gz") as tar:
        return [(m.name, m.type, m.size) for m in tar]


def bench_one(work, label, megabytes, seed):
    script_root = work / f"root_{label}"
    name = f"bench_{label}"
    folder = script_root / name
    folder.mkdir(parents=True)
    files, size = generate_folder(folder, megabytes * MB, seed)
    ours_archive = str(work / f"{label}_ours.tar.gz")
    ref_archive = str(work / f"{label}_tarfile.tar.gz")
    tag = f"{name}-vbench{os.getpid()}.0"
    ours = run_package(script_root, name, tag, ours_archive)
    # tarfile sees the folder as `package` did, with the same stamp inside.
    (folder / "version.txt").write_text(f"Version: {tag}\n")
    tar_seconds, tar_size = run_tarfile(str(folder), name, ref_archive)
    (folder / "version.txt").unlink()
    same = member_names(ours_archive) == member_names(ref_archive)
    return {
        "label": label, "files": files, "data_mb": size / MB,
        "ours_s": ours["seconds"], "tarfile_s": tar_seconds,
        "ours_mb": ours["size"] / MB, "tarfile_mb": tar_size / MB,
        "speedup": tar_seconds / ours["seconds"], "size_ratio": ours["size"] / tar_size,
        "peak_rss_mb": ours["peak_rss_kb"] / 1024, "rss_growth_mb": ours["rss_growth_kb"] / 1024,
        "same_members": same,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="generate into this folder and keep it")
    parser.add_argument("--sizes", default="200,50", help="folder sizes in MB (default 200,50)")
    args = parser.parse_args()
    work = Path(args.keep or tempfile.mkdtemp(prefix="bench_package_"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        results = [bench_one(work, f"{mb}mb", int(mb), seed=int(mb))
                   for mb in args.sizes.split(",")]
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{'folder':>8} {'files':>6} {'data MB':>8} | {'package s':>9} {'tarfile s':>9} "
          f"{'speed-up':>8} | {'package MB':>10} {'tarfile MB':>10} {'size':>6} | "
          f"{'peak RSS':>8} {'growth':>7} | same members")
    for r in results:
        print(f"{r['label']:>8} {r['files']:>6} {r['data_mb']:>8.1f} | {r['ours_s']:>9.2f} "
              f"{r['tarfile_s']:>9.2f} {r['speedup']:>7.1f}x | {r['ours_mb']:>10.2f} "
              f"{r['tarfile_mb']:>10.2f} {r['size_ratio']:>6.3f} | {r['peak_rss_mb']:>6.1f}MB "
              f"{r['rss_growth_mb']:>5.1f}MB | {r['same_members']}")
    print(f"targets: speed-up >= 3x, size ratio <= 1.10; cores usable: {len(os.sched_getaffinity(0))}")
    ok = all(r["speedup"] >= 3 and r["size_ratio"] <= 1.10 and r["same_members"] for r in results)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
