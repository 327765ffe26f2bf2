"""download_and_extract against the release server: download, checked
extraction and the staged replace of the folder."""

import os
import re
import stat
import tarfile
import uuid
import warnings

import pytest
from archives import folder, hardlink, member, old_folder, package, symlink, tar_gz, tree

from morvath import job
from morvath.service import relquin


class Package:
    def __init__(self):
        self.name = "dx" + uuid.uuid4().hex[:10]
        self.tag = f"{self.name}-v25.6.3"
        self.tar_name = f"{self.tag}.tar.gz"
        self.tmp_archive = os.path.join("/tmp", self.tar_name)

    def publish(self, server, archive):
        server.add_release(self.tag, assets={self.tar_name: archive})


@pytest.fixture
def pkg():
    made = Package()
    yield made
    if os.path.lexists(made.tmp_archive):
        os.remove(made.tmp_archive)


@pytest.fixture
def scripts(tmp_path):
    """A script root holding the package's old folder, beside an outside folder."""
    root = tmp_path / "scripts"
    (root / "old").mkdir(parents=True)
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "secret").write_bytes(b"secret")
    return root


def test_downloads_and_replaces_the_folder(server, pkg, scripts, capsys):
    target = old_folder(scripts, pkg.name)
    pkg.publish(server, package(pkg.name, {"new.py": b"new", "lib/deep.txt": b"deep"}))
    for n in range(40):  # the package's release lies on the second page
        server.add_release(f"other-v25.6.{n}")

    assert relquin.download_and_extract(pkg.tar_name, str(target)) is None

    assert tree(scripts) == {
        "old": "dir",
        pkg.name: "dir",
        f"{pkg.name}/lib": "dir",
        f"{pkg.name}/lib/deep.txt": b"deep",
        f"{pkg.name}/new.py": b"new",
    }
    assert capsys.readouterr().out == (
        f"Downloading {pkg.tar_name}...\nSuccessfully extracted to {target}\n"
    )
    assert not os.path.lexists(pkg.tmp_archive)
    headers = {"Authorization": f"Bearer {server.token}"}
    assert [(r.path, r.headers.get("Authorization")) for r in server.requests][-1] == (
        f"/admin/release/releases/download/{pkg.tag}/{pkg.tar_name}", headers["Authorization"]
    )


@pytest.mark.parametrize("address", [None, ""])
def test_missing_asset_exits_and_leaves_everything(server, pkg, scripts, capsys, address):
    target = old_folder(scripts, pkg.name)
    server.add_release(pkg.tag, assets={"other.tar.gz": b"x"})
    if address is not None:  # an asset of that name without an address
        server.add_release("later", assets={pkg.tar_name: b"x"})
        server.releases[0]["assets"][0]["browser_download_url"] = address
    before = tree(scripts)

    with pytest.raises(SystemExit) as exited:
        relquin.download_and_extract(tar_name=pkg.tar_name, folder_path=str(target))

    assert exited.value.code == 1
    assert capsys.readouterr().out == f"Asset {pkg.tar_name} not found in release repo\n"
    assert tree(scripts) == before
    assert not os.path.lexists(pkg.tmp_archive)
    assert server.requests_to("download") == []


@pytest.mark.parametrize("tar_name", ["", ".", "..", "a/b.tar.gz", "/etc/passwd", "../x.tar.gz"])
def test_tar_name_must_be_a_plain_file_name(server, tmp_path, tar_name):
    with pytest.raises(ValueError, match="plain file name"):
        relquin.download_and_extract(tar_name, str(tmp_path / "pkg"))
    assert server.requests == []


# A failed list or download changes nothing: tests/test_server_faults.py.


HOSTILE = {
    "absolute name": ([member("{outside}/planted", b"x")], "{outside}/planted"),
    "climbs out": ([member("../outside/planted", b"x")], "../outside/planted"),
    "climbs out below": ([member("pkg/../../outside/planted", b"x")], "pkg/../../outside/planted"),
    "link to absolute": ([symlink("pkg/etc", "/etc")], "pkg/etc"),
    "link out": ([symlink("pkg/out", "../../outside")], "pkg/out"),
    "write through links": (
        [symlink("pkg/a", "b"), symlink("pkg/b", ".."), member("pkg/a/../outside/planted", b"x")],
        "pkg/a/../outside/planted",
    ),
    "link redirected later": (
        [folder("pkg/p"), folder("pkg/p/q"), folder("pkg/r"),
         symlink("pkg/p/q/s", "t/../../.."), symlink("pkg/p/q/t", "../../r")],
        "pkg/p/q/s",
    ),
    "hard link out": ([hardlink("pkg/secret", "../outside/secret")], "pkg/secret"),
    "hard link to absolute": ([hardlink("pkg/secret", "{outside}/secret")], "pkg/secret"),
    "character device": ([member("pkg/tty", kind=tarfile.CHRTYPE)], "pkg/tty"),
    "block device": ([member("pkg/disk", kind=tarfile.BLKTYPE)], "pkg/disk"),
    "pipe": ([member("pkg/fifo", kind=tarfile.FIFOTYPE)], "pkg/fifo"),
}


def hostile_archive(case, outside):
    members, refused = HOSTILE[case]
    placed = []
    for info, data in members:
        info.name = info.name.format(outside=outside)
        info.linkname = info.linkname.format(outside=outside)
        placed.append((info, data))
    good = [folder("pkg"), member("pkg/version.txt", b"Folder: pkg\n")]
    return tar_gz(*good, *placed), refused.format(outside=outside)


@pytest.mark.parametrize("case", list(HOSTILE))
def test_refused_member_leaves_the_folder_as_it_was(server, pkg, scripts, tmp_path, case):
    target = scripts / "pkg"
    target.mkdir()
    (target / "old.py").write_bytes(b"old")
    archive, refused = hostile_archive(case, tmp_path / "outside")
    pkg.publish(server, archive)
    before = tree(tmp_path)

    with pytest.raises(tarfile.TarError) as error:
        relquin.download_and_extract(pkg.tar_name, str(target))

    assert repr(refused) in str(error.value)
    assert tree(tmp_path) == before


# Names that start with "/", however they go on: refused for that, before
# any look at where they would land (which for some is inside the folder).
ABSOLUTE_NAMES = {
    "outside": "/etc/x",
    "two slashes": "//x",
    "three slashes": "///etc/x",
    "the root": "/",
    "dot": "/./x",
    "dot dot": "/../x",
    "into the receiving folder": "{root}/{name}/x",
    "long": "/" + "a" * 120 + "/x",  # past the 100 bytes of a plain header
}


def install_by_update(pkg, scripts):
    job.vars.SCRIPT_PATH = str(scripts)
    relquin.update(pkg.name)


INSTALLS = {
    "download_and_extract": lambda pkg, scripts: relquin.download_and_extract(
        pkg.tar_name, str(scripts / pkg.name)),
    "update": install_by_update,
}


@pytest.mark.usefixtures("update_folder_cleared")
@pytest.mark.parametrize("install", list(INSTALLS))
@pytest.mark.parametrize("form", list(ABSOLUTE_NAMES))
def test_absolute_member_name_is_refused_as_absolute(server, pkg, scripts, tmp_path, monkeypatch,
                                                     install, form):
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)
    old_folder(scripts, pkg.name)
    name = ABSOLUTE_NAMES[form].format(root=scripts, name=pkg.name)
    pkg.publish(server, tar_gz(folder(pkg.name),
                               member(f"{pkg.name}/version.txt", f"Folder: {pkg.name}\n".encode()),
                               member(name, b"planted")))
    before = tree(tmp_path)

    with pytest.raises(tarfile.TarError) as error:
        INSTALLS[install](pkg, scripts)

    assert str(error.value) == f"refused archive member {name!r}: its name is absolute"
    assert tree(tmp_path) == before


def test_damaged_archive_leaves_the_folder_as_it_was(server, pkg, scripts):
    target = old_folder(scripts, pkg.name)
    pkg.publish(server, b"\x1f\x8b but not really gzip")
    before = tree(scripts)

    with pytest.raises(tarfile.ReadError):
        relquin.download_and_extract(pkg.tar_name, str(target))

    assert tree(scripts) == before


def test_owner_and_set_id_bits_of_the_archive_are_not_applied(server, pkg, scripts):
    pkg.publish(server, tar_gz(
        folder(pkg.name),
        member(f"{pkg.name}/tool", b"#!/bin/sh\n", mode=0o6755, uid=4242, gid=4242),
    ))

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        relquin.download_and_extract(pkg.tar_name, str(scripts / pkg.name))

    unpacked = os.stat(scripts / pkg.name / "tool")
    assert (unpacked.st_uid, unpacked.st_gid) == (os.geteuid(), os.getegid())
    assert stat.S_IMODE(unpacked.st_mode) == 0o755


def test_entries_merge_into_real_folders_and_replace_the_rest(server, pkg, scripts, tmp_path):
    target = old_folder(scripts, pkg.name)
    (scripts / "shared").mkdir()
    (scripts / "shared" / "keep.txt").write_bytes(b"keep")
    (scripts / "lib").symlink_to(tmp_path / "outside")
    pkg.publish(server, tar_gz(
        folder(pkg.name), member(f"{pkg.name}/new.py", b"new"),
        folder("shared"), member("shared/new.txt", b"new"),
        folder("lib"), member("lib/x.py", b"x"),
    ))

    relquin.download_and_extract(pkg.tar_name, str(target))

    assert tree(scripts) == {
        "lib": "dir",
        "lib/x.py": b"x",
        "old": "dir",
        pkg.name: "dir",
        f"{pkg.name}/new.py": b"new",
        "shared": "dir",
        "shared/keep.txt": b"keep",
        "shared/new.txt": b"new",
    }
    assert tree(tmp_path / "outside") == {"secret": b"secret"}


@pytest.mark.parametrize(
    "links, refused",
    [
        ([symlink("peek", "lib/..")], "peek"),
        ([symlink("{name}/up", "../lib/x")], "{name}/up"),
        ([folder("k"), symlink("m", "k/.."), symlink("l", "m/lib/x")], "l"),
    ],
    ids=["through-a-link-there", "from-below", "through-an-unpacked-link"],
)
def test_link_out_through_a_link_of_the_receiving_folder_is_refused(server, pkg, scripts, tmp_path,
                                                                     links, refused):
    """The receiving folder's own link to elsewhere ("lib") is where such an
    archive link would lead once the entries are moved in."""
    target = old_folder(scripts, pkg.name)
    (tmp_path / "outside" / "x").mkdir()
    (scripts / "lib").symlink_to(tmp_path / "outside" / "x")
    placed = []
    for info, data in links:
        info.name = info.name.format(name=pkg.name)
        placed.append((info, data))
    pkg.publish(server, tar_gz(folder(pkg.name), member(f"{pkg.name}/new.py", b"new"), *placed))
    before = tree(tmp_path)

    with pytest.raises(tarfile.TarError) as error:
        relquin.download_and_extract(pkg.tar_name, str(target))

    assert str(error.value).startswith(f"refused archive member {refused.format(name=pkg.name)!r}: ")
    assert tree(tmp_path) == before


def test_link_through_a_real_folder_of_the_receiving_folder_is_kept(server, pkg, scripts):
    old_folder(scripts, pkg.name)
    (scripts / "shared" / "deep").mkdir(parents=True)
    pkg.publish(server, tar_gz(folder(pkg.name), symlink(f"{pkg.name}/shared", "../shared/deep/..")))

    relquin.download_and_extract(pkg.tar_name, str(scripts / pkg.name))

    assert os.path.realpath(scripts / pkg.name / "shared") == str(scripts / "shared")


def test_file_over_a_real_folder_changes_nothing(server, pkg, scripts):
    target = old_folder(scripts, pkg.name)
    (scripts / "data").mkdir()
    (scripts / "data" / "keep.txt").write_bytes(b"keep")
    pkg.publish(server, tar_gz(folder(pkg.name), member(f"{pkg.name}/new.py", b"new"),
                               member("data", b"a file")))
    before = tree(scripts)

    with pytest.raises(IsADirectoryError):
        relquin.download_and_extract(pkg.tar_name, str(target))

    assert tree(scripts) == before


@pytest.mark.parametrize(
    "folder_path, landed",
    [
        ("{root}/new/deeper/{name}", "new/deeper/{name}"),  # parents made
        ("{name}", "{name}"),  # a bare name: the current folder
        ("{root}/{name}/", "{name}/{name}"),  # the folder itself receives the archive
        ("{root}/renamed", "{name}"),  # the archive's folder lands beside
    ],
)
def test_where_the_archive_lands(server, pkg, scripts, monkeypatch, folder_path, landed):
    monkeypatch.chdir(scripts)
    pkg.publish(server, package(pkg.name, {"new.py": b"new"}))
    (scripts / "renamed").mkdir()
    (scripts / "renamed" / "old.py").write_bytes(b"old")

    relquin.download_and_extract(pkg.tar_name, folder_path.format(root=scripts, name=pkg.name))

    found = tree(scripts)
    assert found[landed.format(name=pkg.name) + "/new.py"] == b"new"
    assert ("renamed/old.py" in found) == (not folder_path.endswith("renamed"))
    assert not [name for name in os.listdir(scripts) if name.startswith(".")]


def test_planted_link_at_the_archive_path_is_not_written_through(server, pkg, scripts, tmp_path):
    target = old_folder(scripts, pkg.name)
    pkg.publish(server, package(pkg.name, {"new.py": b"new"}))
    os.symlink(tmp_path / "outside" / "secret", pkg.tmp_archive)
    before = tree(tmp_path)

    with pytest.raises(OSError):
        relquin.download_and_extract(pkg.tar_name, str(target))

    assert tree(tmp_path) == before
    assert os.path.islink(pkg.tmp_archive)


class FilterlessTarfile:
    """Stands in for a tarfile without extraction filters (before 3.10.12):
    extractall takes no filter argument."""

    TarError = tarfile.TarError

    @staticmethod
    def open(*args, **kwargs):
        archive = tarfile.open(*args, **kwargs)
        extract_all = archive.extractall

        def extractall(path=".", members=None, *, numeric_owner=False):
            return extract_all(path, members, numeric_owner=numeric_owner, filter="fully_trusted")

        archive.extractall = extractall
        return archive


def test_unpacks_where_tarfile_has_no_filters(server, pkg, scripts, monkeypatch):
    monkeypatch.setattr(relquin, "tarfile", FilterlessTarfile)
    pkg.publish(server, package(pkg.name, {"new.py": b"new"}))

    relquin.download_and_extract(pkg.tar_name, str(scripts / pkg.name))

    assert (scripts / pkg.name / "new.py").read_bytes() == b"new"


@pytest.mark.parametrize("case", ["link out", "climbs out", "write through links"])
def test_refuses_where_tarfile_has_no_filters(server, pkg, scripts, tmp_path, monkeypatch, case):
    monkeypatch.setattr(relquin, "tarfile", FilterlessTarfile)
    archive, refused = hostile_archive(case, tmp_path / "outside")
    pkg.publish(server, archive)
    before = tree(tmp_path)

    with pytest.raises(tarfile.TarError, match=re.escape(repr(refused))):
        relquin.download_and_extract(pkg.tar_name, str(scripts / "pkg"))

    assert tree(tmp_path) == before
