"""Generated hostile input for the release service, against small oracles
written in plain Python from the rules the module follows: `.git/config`
files with odd lines and encodings, `version.txt` stamps with odd lines,
and archives with absolute names, "..", links out, devices and pipes. Each
must give exactly the oracle's outcome (a result, a refusal with exit
status 1, or the error of the step that fails) and never write outside its
destination."""

import contextlib
import os
import tarfile
import tempfile
import types
from pathlib import Path

from archives import folder, member, tar_gz, tree
from generated import mostly, outcome_of, rare
from hypothesis import given
from hypothesis import strategies as st
from relquin_support import StreamedBody, clear_update_folder

from morvath.service import relquin


# --- .git/config ----------------------------------------------------------------------

BLANKS = st.sampled_from(["", " ", "\t", "  ", "\u3000", "\x0b", "\x1c", "\x85", "\u00a0"])
ADDRESSES = st.sampled_from(["https://forge/tool.git", "git@forge:t.git", "", "url = b", "\u00fcrl",
                             "a url = b"])


@st.composite
def config_lines(draw):
    kind = draw(st.sampled_from(["url", "url", "url", "header", "key", "text", "raw"]))
    if kind == "url":
        key = draw(st.sampled_from(["url =", "url =", "url=", "url  =", "pushurl =", "URL =", "url ="]))
        return draw(BLANKS) + key + draw(BLANKS) + draw(ADDRESSES) + draw(BLANKS)
    if kind == "header":
        return draw(st.sampled_from(['[remote "origin"]', "[core]", '[remote "a b"]']))
    if kind == "key":
        return "\t" + draw(st.sampled_from(["fetch = +refs/*", "bare = false", "url"]))
    if kind == "text":
        return draw(st.text(max_size=12))
    return None  # bytes that no text encoding gives


@st.composite
def config_files(draw):
    lines = draw(st.lists(config_lines(), max_size=7))
    encoding = draw(mostly(st.just("utf-8"), st.sampled_from(["latin-1", "utf-16", "utf-8-sig"])))
    data = b""
    for line in lines:
        data += b"\xff\xfe\x00" if line is None else line.encode(encoding, "replace")
        data += draw(st.sampled_from([b"\n", b"\n", b"\r\n", b"\r", b""]))
    return data


def expected_remote(folder_path):
    """The first "url =" line's value, read as text in the default encoding."""
    git = os.path.join(folder_path, ".git")
    if not os.path.exists(git):
        return None
    config = os.path.join(git, "config")
    if not os.path.exists(config):
        return None
    with open(config, "r") as f:
        for line in f:
            stripped = line.strip()
            if stripped.startswith("url ="):
                return stripped.split("url =")[1].strip()
    return None


@given(config=config_files())
def test_git_configuration(config):
    with tempfile.TemporaryDirectory() as base:
        tree_path = os.path.join(base, "group")
        os.makedirs(os.path.join(tree_path, ".git"))
        os.makedirs(os.path.join(tree_path, "tool"))
        with open(os.path.join(tree_path, ".git", "config"), "wb") as f:
            f.write(config)
        expected = outcome_of(lambda: expected_remote(tree_path))
        assert outcome_of(lambda: relquin.get_git_remote_url(tree_path)) == expected
        accessible = expected if expected[0] != "returned" else ("returned", expected[1] or None)
        assert outcome_of(lambda: relquin.is_git_repo_accessible(tree_path)) == accessible
        found = expected if expected[0] != "returned" else (
            "returned", (tree_path, expected[1]) if expected[1] else (None, None))
        assert outcome_of(lambda: relquin.find_git_repo(os.path.join(tree_path, "tool"), base)) == found


# --- version.txt, read by update ---------------------------------------------------------

SEGMENTS = st.sampled_from(["tool", "tool", "sub", "..", ".", "a b", "x:y", "\u00e9", "", "link",
                            "new"])


@st.composite
def folder_values(draw):
    parts = draw(st.lists(SEGMENTS, min_size=1, max_size=3))
    start = draw(mostly(st.just(""), st.sampled_from(["{root}/", "{outside}/", "/"])))
    return draw(st.sampled_from(["", " ", "\t"])) + start + "/".join(parts) + draw(st.sampled_from(["", " "]))


@st.composite
def stamps(draw):
    lines = []
    for _ in range(draw(st.integers(0, 4))):
        kind = draw(st.sampled_from(["folder", "folder", "other", "odd"]))
        if kind == "folder":
            label = draw(mostly(st.just("Folder:"), st.sampled_from([" Folder:", "folder:", "Folder :"])))
            lines.append(label + draw(st.sampled_from(["", " ", "  "])) + draw(folder_values()))
        elif kind == "other":
            lines.append(draw(st.sampled_from(["Version: tool-v25.6.1", "Created Time: x",
                                               "Packaged By: ci", ""])))
        else:
            lines.append(draw(st.text(max_size=8)))
    end = draw(st.sampled_from(["\n", "\n", "\r\n", "\r"]))
    text = end.join(lines) + (end if draw(st.booleans()) else "")
    return text.encode("utf-8") + (b"\xe9" if draw(rare(12)) else b"")


PACKAGE = {"new.py": b"print('new')\n", "lib/util.py": b"X = 1\n"}


@contextlib.contextmanager
def script_root():
    """A script root holding the package's old folder and a link to a folder
    beside the root, in a base folder whose other entries must not change."""
    with tempfile.TemporaryDirectory() as base:
        root, outside = Path(base) / "scripts", Path(base) / "outside"
        (root / "tool").mkdir(parents=True)
        (root / "tool" / "old.py").write_bytes(b"old")
        (root / "keep.txt").write_bytes(b"keep")
        outside.mkdir()
        (outside / "secret").write_bytes(b"secret")
        (root / "link").symlink_to(outside)
        yield Path(base), root, outside


def expected_update(stamp_path, root, outside):
    """update from the reading of the stamp on: the refusal or the target."""
    with open(stamp_path, "r") as f:
        lines = f.read().split("\n")
    value = next((line.partition(":")[2].strip() for line in lines if line.startswith("Folder:")), "")
    if not value:
        return ("exit", 1), ["Folder path not found in version.txt"], None
    target_path = os.path.join(str(root), value)
    real_root, real_target = os.path.realpath(root), os.path.realpath(target_path)
    if not real_target.startswith(real_root + os.sep):
        return ("exit", 1), [f"Error: {target_path} is not a folder inside the script root {root}. "
                             "Cannot update."], None
    return ("returned", None), [f"Updating {target_path}...",
                                "Successfully updated to tool-v25.6.1"], real_target


@contextlib.contextmanager
def replaced(**attributes):
    saved = {name: getattr(relquin, name, None) for name in attributes}
    for name, value in attributes.items():
        setattr(relquin, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                delattr(relquin, name)
            else:
                setattr(relquin, name, value)


def without(found, *prefixes):
    return {key: value for key, value in found.items()
            if not any(key == prefix or key.startswith(prefix + "/") for prefix in prefixes)}


@given(stamp=stamps())
def test_version_stamp_read_by_update(stamp):
    stamp = stamp.replace(b"{root}", b"ROOT").replace(b"{outside}", b"OUTSIDE")
    with script_root() as (base, root, outside):
        stamp = stamp.replace(b"ROOT", os.fsencode(root)).replace(b"OUTSIDE", os.fsencode(outside))
        archive = tar_gz(folder("tool"), member("tool/version.txt", stamp),
                         *(member(f"tool/{name}", data) for name, data in PACKAGE.items()))
        (base / "stamp").write_bytes(stamp)
        try:
            expected, last_lines, target = expected_update(base / "stamp", root, outside)
        except UnicodeDecodeError as error:
            expected, last_lines, target = ("raised", UnicodeDecodeError, str(error)), [], None
        (base / "stamp").unlink()
        before = tree(base)
        printed = []
        clear_update_folder()
        with replaced(vars=types.SimpleNamespace(SCRIPT_PATH=str(root)),
                      get_versions=lambda tar_base_name: ["tool-v25.6.1"],
                      download_tar=lambda tar_base_name, version: archive,
                      input=lambda prompt: "", print=lambda *args, **kwargs: printed.append(args[0])):
            seen = outcome_of(lambda: relquin.update("tool"))
        clear_update_folder()
        assert seen == expected
        assert printed[:3] == ["Available versions:", "  1. tool-v25.6.1", "Downloading tool-v25.6.1..."]
        assert printed[3:] == last_lines
        after = tree(base)
        if target is None:
            assert after == before
            return
        relative = os.path.relpath(target, base)
        assert without(after, relative) == without(before, relative) | {
            key: value for key, value in without(after, relative).items() if value == "dir"}
        assert tree(Path(target)) == {"lib": "dir", **PACKAGE, "version.txt": stamp}


# --- archives -----------------------------------------------------------------------------

NAME_PARTS = mostly(st.sampled_from(["tool", "a", "b", "c", "d"]), st.sampled_from(["..", "."]), odds=6)
KINDS = ["file", "file", "file", "dir", "dir", "symlink", "symlink", "hardlink", "chr", "blk", "fifo"]


@st.composite
def paths(draw, absolute):
    parts = draw(st.lists(NAME_PARTS, min_size=1, max_size=4))
    start = draw(mostly(st.just(""), st.just(absolute), odds=8))
    return start + "/".join(parts)


@st.composite
def archive_members(draw):
    members = []
    for number in range(draw(st.integers(1, 6))):
        kind = draw(st.sampled_from(KINDS))
        name = draw(paths("/")).rstrip("/") or "tool"
        target = draw(paths("/")) if kind in ("symlink", "hardlink") else ""
        members.append((kind, name, target, f"data {number}".encode()))
    return members


TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chr": tarfile.CHRTYPE, "blk": tarfile.BLKTYPE,
         "fifo": tarfile.FIFOTYPE}


class Refused(Exception):
    """The member the rules refuse."""


class Unknown(Exception):
    """What the tar reader does here is not modelled (it may fail or not)."""


OUT = None  # a walk that left the destination


class Unpacked:
    """The destination as the members before leave it: {path tuple: node},
    a node being "dir", ["file", inode] or ["link", target]; inodes are
    one-element lists shared by hard links."""

    def __init__(self):
        self.nodes = {(): "dir"}

    def resolve(self, path, rest, links):
        """Where `rest` leads from `path`, as the checks walk it: links
        followed (40 at most), a missing component taken as written, ".."
        going back one component."""
        if rest.startswith("/"):
            return OUT
        for name in rest.split("/"):
            if name in ("", "."):
                continue
            if path is OUT:
                continue
            if name == "..":
                path = path[:-1] if path else OUT
                continue
            parent = self.nodes.get(path)
            path = path + (name,)
            if parent is None:
                continue
            if parent != "dir":
                raise Refused  # a file used as a folder
            node = self.nodes.get(path)
            if isinstance(node, list) and node[0] == "link":
                links[0] += 1
                if links[0] > 40:
                    raise Refused
                path = self.resolve(path[:-1], node[1], links)
        return path

    def read_name(self, text):
        """A name (or a hard link's target) read as the check and the writer
        read it: its components with ".." taking one back, refused when it
        climbs out, when any folder it passes through (one climbed out of
        included) is a link, or when it goes below a file."""
        stack, passed = [], []
        for name in text.split("/"):
            if name in ("", "."):
                continue
            if name == "..":
                if not stack:
                    raise Refused
                stack.pop()
                continue
            stack.append(name)
            passed.append(tuple(stack))
        path = tuple(stack)
        for prefix in passed:
            node = self.nodes.get(prefix)
            if prefix != path and isinstance(node, list) and node[0] == "link":
                raise Refused
            if any(isinstance(self.nodes.get(prefix[:end]), list) for end in range(1, len(prefix))):
                raise Refused  # a file (or link) used as a folder
        return path

    def leads_out_from(self, folder, target):
        """Whether a link's target, read from its folder, leads outside; one
        that loops or runs into a file leads nowhere and stays."""
        try:
            return self.resolve(folder, target, [0]) is OUT
        except Refused:
            return False

    def make_folders(self, path):
        for end in range(1, len(path) + 1):
            node = self.nodes.get(path[:end])
            if node is None:
                self.nodes[path[:end]] = "dir"
            elif node != "dir":
                raise Unknown

    def place(self, kind, name, target, data):
        parts = tuple(name.split("/"))
        if any(part in ("", ".", "..") for part in parts):
            raise Unknown  # the reader's folder making meets these in ways of its own
        parent = parts[:-1]
        self.make_folders(parent)
        path = parent + parts[-1:]
        node = self.nodes.get(path)
        if kind == "dir":
            if node is None:
                self.nodes[path] = "dir"
        elif kind == "file":
            if node == "dir":
                raise Unknown
            # A file or link standing there is replaced by a new file, never
            # followed nor written through (its other hard links keep theirs).
            self.nodes[path] = ["file", [data]]
        elif node is not None:
            raise Unknown  # the reader replaces or copies in ways of its own
        elif kind == "symlink":
            self.nodes[path] = ["link", target]
        else:
            source = self.nodes.get(self.read_name(target))
            if isinstance(source, list) and source[0] == "link":
                self.nodes[path] = ["link", source[1]]  # made as that link
            elif isinstance(source, list) and source[0] == "file":
                self.nodes[path] = source
            else:
                raise Unknown

    def rendered(self):
        """The tree as tests/helpers/archives.tree shows one on disk."""
        found = {}
        for path, node in self.nodes.items():
            if not path:
                continue
            key = "/".join(path)
            if node == "dir":
                found[key] = "dir"
            elif node[0] == "link":
                found[key] = "-> " + str(Path(node[1]))  # as Path.readlink shows it
            else:
                found[key] = node[1][0]
        return found


def expected_extraction(members):
    """The members unpacked into an empty folder by the rules: ("refused",
    name) for the first refused member (links are looked at again once all
    are unpacked), ("unpacked", tree), or ("unknown",)."""
    unpacked, links = Unpacked(), []

    def check_link(name, path, target):
        if target.startswith("/") or unpacked.leads_out_from(path[:-1], target):
            raise Refused
        links.append((name, path))

    try:
        for kind, name, target, data in members:
            try:
                if kind in ("chr", "blk", "fifo") or name.startswith("/"):
                    raise Refused
                path = unpacked.read_name(name)
                if kind in ("symlink", "hardlink") and not path:
                    raise Refused
                if kind == "symlink":
                    check_link(name, path, target)
                if kind == "hardlink":
                    if target.startswith("/"):
                        raise Refused
                    source = unpacked.nodes.get(unpacked.read_name(target))
                    if source is None:
                        raise Refused  # not unpacked before it
                    if isinstance(source, list) and source[0] == "link":
                        check_link(name, path, source[1])
            except Refused:
                return ("refused", name)
            unpacked.place(kind, name, target, data)
        for name, path in links:
            try:
                if unpacked.leads_out_from(path[:-1], path[-1]):
                    raise Refused
            except Refused:
                return ("refused", name)
    except (Unknown, Refused):
        return ("unknown",)
    return ("unpacked", unpacked.rendered())


def hostile_archive(members, outside):
    made = []
    for kind, name, target, data in members:
        info, content = member(name.replace("{outside}", outside), data, kind=TYPES[kind],
                               linkname=target.replace("{outside}", outside))
        made.append((info, content))
    return tar_gz(*made)


class Reply:
    def __init__(self, body=None, content=b""):
        self.body, self.content, self.status_code, self.headers = body, content, 200, {}

    @property
    def raw(self):
        return StreamedBody(self.content)

    def json(self):
        return self.body

    def raise_for_status(self):
        pass


@given(members=archive_members())
def test_archive_members(members):
    expected = expected_extraction(members)
    with script_root() as (base, root, outside):
        (root / "link").unlink()
        archive = hostile_archive(members, str(outside))
        listed = [{"tag_name": "tool-v25.6.1", "assets": [
            {"name": "tool-v25.6.1.tar.gz", "browser_download_url": "http://forge.test/d"}]}]
        server = types.SimpleNamespace(get=lambda url, *args, **kwargs: Reply(
            listed if url.endswith("/releases") else None, archive))
        before = tree(base)
        with replaced(vars=types.SimpleNamespace(RELQUIN_URL="http://forge.test"), requests=server,
                      print=lambda *args, **kwargs: None):
            seen = outcome_of(lambda: relquin.download_and_extract("tool-v25.6.1.tar.gz",
                                                                   str(root / "tool")))
        with contextlib.suppress(FileNotFoundError):
            os.remove("/tmp/tool-v25.6.1.tar.gz")
        after = tree(base)
        # Nothing beside the script root changes, whatever the archive holds.
        assert without(after, "scripts") == without(before, "scripts")
        if expected[0] == "refused":
            assert seen[:2] == ("raised", tarfile.TarError)
            assert seen[2].startswith(f"refused archive member {expected[1]!r}: ")
            assert after == before
        elif expected[0] == "unpacked":
            assert seen == ("returned", None)
            assert without(after, "outside") == {"scripts": "dir", "scripts/keep.txt": b"keep", **{
                "scripts/" + key: value for key, value in expected[1].items()}}
        for path in root.rglob("*"):
            if path.is_symlink():
                landing = os.path.realpath(path)
                assert landing == str(root) or landing.startswith(str(root) + os.sep)
