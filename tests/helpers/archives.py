"""Gzip tar archives built member by member, hostile ones included, and
the folders they are unpacked over."""

import io
import tarfile


def member(name, data=b"", kind=tarfile.REGTYPE, linkname="", mode=None, uid=0, gid=0):
    """One member: a file by default; `kind` is a tarfile type constant."""
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = linkname
    info.uid, info.gid = uid, gid
    if kind == tarfile.REGTYPE:
        info.size = len(data)
    info.mode = mode if mode is not None else (0o755 if kind == tarfile.DIRTYPE else 0o644)
    return info, data if kind == tarfile.REGTYPE else None


def folder(name, mode=0o755):
    return member(name, kind=tarfile.DIRTYPE, mode=mode)


def symlink(name, target):
    return member(name, kind=tarfile.SYMTYPE, linkname=target, mode=0o777)


def hardlink(name, target):
    return member(name, kind=tarfile.LNKTYPE, linkname=target)


def tar_gz(*members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for info, data in members:
            archive.addfile(info, io.BytesIO(data) if data is not None else None)
    return buffer.getvalue()


def package(top, files, folder_line=None):
    """A package archive: folder `top` with `files` ({relative name: bytes})
    and, when `folder_line` is given, a version.txt whose first line is
    "Folder: " + folder_line."""
    members = [folder(top)]
    if folder_line is not None:
        stamp = f"Folder: {folder_line}\nVersion: {top}-v25.6.0\n".encode()
        members.append(member(f"{top}/version.txt", stamp))
    for name, data in files.items():
        members.append(member(f"{top}/{name}", data))
    return tar_gz(*members)


def old_folder(root, name):
    """root/name holding the files of an earlier version, one in a subfolder."""
    path = root / name
    (path / "sub").mkdir(parents=True)
    (path / "old.py").write_bytes(b"old")
    (path / "sub" / "old.txt").write_bytes(b"old")
    return path


def tree(root):
    """{relative path: bytes, or "dir", or "-> target"} of everything below root."""
    found = {}
    for path in sorted(root.rglob("*")):
        key = str(path.relative_to(root))
        if path.is_symlink():
            found[key] = "-> " + str(path.readlink())
        elif path.is_dir():
            found[key] = "dir"
        else:
            found[key] = path.read_bytes()
    return found
