"""Archive members are placed only inside the receiving folder, through
descriptors: links in the archive, however they are retargeted, never carry
a write, a mode or a time outside it. Run once with the kernel's confined
open and once with the component walk that stands in where the kernel lacks
it (MORVATH_RELQUIN_WALK)."""

import os
import stat
import tarfile

import pytest
from archives import folder, hardlink, member, old_folder, symlink, tar_gz, tree
from fresh_interpreter import run_python
from relquin_support import OPEN_WAYS, confined_open

from morvath.service import relquin

DEPTH = 40  # more ".." than any test folder is deep


@pytest.fixture(params=OPEN_WAYS)
def placement(request, monkeypatch):
    return confined_open(request.param, monkeypatch)


@pytest.fixture
def victim(tmp_path):
    """A private file outside the receiving folder, with a known time."""
    path = tmp_path / "victim"
    path.mkdir()
    os.chmod(path, 0o700)
    os.utime(path, (1_000_000, 1_000_000))
    return path


def retargeted_link_archive(top, victim):
    """Q leads deep inside and P climbs back out of Q to the top; a folder
    member through P names the victim; then Q becomes ".", so P leads to
    "/" and the folder's mode and time, applied last, would land on the
    victim."""
    deep = "/".join(f"d{n}" for n in range(DEPTH))
    through = "P/" + str(victim).lstrip("/")
    return tar_gz(
        folder(top),
        member(f"{top}/version.txt", f"Folder: {top}\n".encode()),
        symlink("Q", deep),
        symlink("P", "Q/" + "/".join([".."] * DEPTH)),
        folder(through, mode=0o777),
        symlink("Q", "."),
    )


def unchanged(victim):
    status = victim.stat()
    return stat.S_IMODE(status.st_mode) == 0o700 and status.st_mtime == 1_000_000


@pytest.fixture
def scripts(tmp_path):
    root = tmp_path / "scripts"
    root.mkdir()
    return root


def test_retargeted_link_reaches_nothing_outside_through_download(placement, pkg, scripts,
                                                                  victim):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    tar_name = publish(retargeted_link_archive(name, victim))

    with pytest.raises(tarfile.TarError, match="refused archive member 'P/"):
        relquin.download_and_extract(tar_name, str(target))

    assert unchanged(victim)
    assert tree(scripts) == before


def run_update(server, root, name):
    return run_python(
        f"""
        from morvath import job
        from morvath.service import relquin
        job.vars.RELQUIN_URL = {server.url!r}
        job.vars.SCRIPT_PATH = {str(root)!r}
        relquin.update({name!r})
        """,
        input="\n",
        env={"RELQUIN_TOKEN": server.token},
        timeout=60,
    )


@pytest.mark.usefixtures("update_folder_cleared")
def test_retargeted_link_reaches_nothing_outside_through_update(server, pkg, scripts, victim):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    publish(retargeted_link_archive(name, victim))

    done = run_update(server, scripts, name)

    assert done.returncode != 0
    assert "TarError: refused archive member 'P/" in done.stderr
    assert unchanged(victim)
    assert tree(scripts) == before
    assert tree(target) == before_target(before, name)


def before_target(before, name):
    prefix = name + "/"
    return {key[len(prefix):]: value for key, value in before.items() if key.startswith(prefix)}


@pytest.mark.parametrize(
    "links, shown",
    [
        ([symlink("{top}/a", "a")], {"a": "-> a"}),
        ([symlink("{top}/a", "b"), symlink("{top}/b", "a")], {"a": "-> b", "b": "-> a"}),
        ([symlink("{top}/a", "missing/file")], {"a": "-> missing/file"}),
        ([symlink("{top}/a", "version.txt/x")], {"a": "-> version.txt/x"}),
    ],
    ids=["loops-on-itself", "loops-in-pair", "dangles", "runs-into-a-file"],
)
def test_links_that_stay_inside_are_unpacked_as_they_are(placement, pkg, scripts, links, shown):
    name, publish = pkg
    made = [(info.__class__.frombuf(info.tobuf(), "utf-8", "surrogateescape"), data)
            for info, data in links]
    for info, _ in made:
        info.name = info.name.format(top=name)
    tar_name = publish(tar_gz(folder(name), member(f"{name}/version.txt", b"v"), *made))

    relquin.download_and_extract(tar_name, str(scripts / name))

    assert tree(scripts / name) == {"version.txt": b"v", **shown}


def test_hard_link_to_a_later_member_is_refused_by_name(placement, pkg, scripts):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    tar_name = publish(tar_gz(folder(name), hardlink(f"{name}/early", f"{name}/late"),
                              member(f"{name}/late", b"late")))

    with pytest.raises(tarfile.TarError, match=f"refused archive member '{name}/early': "):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(scripts) == before


def test_hard_link_to_an_earlier_member_shares_its_file(placement, pkg, scripts):
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name), member(f"{name}/first", b"data"),
                              hardlink(f"{name}/second", f"{name}/first")))

    relquin.download_and_extract(tar_name, str(scripts / name))

    first, second = (scripts / name / "first").stat(), (scripts / name / "second").stat()
    assert (first.st_ino, first.st_nlink) == (second.st_ino, 2)


def test_modes_and_times_are_set_and_special_bits_dropped(placement, pkg, scripts):
    name, publish = pkg
    tool = member(f"{name}/tool", b"#!/bin/sh\n", mode=0o6755)
    tool[0].mtime = 1_234_567
    shared = folder(f"{name}/shared", mode=0o1775)
    shared[0].mtime = 7_654_321
    locked = folder(f"{name}/locked", mode=0o555)
    tar_name = publish(tar_gz(folder(name), shared, tool, locked,
                              member(f"{name}/locked/inside", b"in", mode=0o400)))

    relquin.download_and_extract(tar_name, str(scripts / name))

    def mode_and_time(relative):
        status = (scripts / name / relative).stat()
        return stat.S_IMODE(status.st_mode), status.st_mtime

    assert mode_and_time("tool") == (0o755, 1_234_567)
    assert mode_and_time("shared") == (0o775, 7_654_321)
    assert mode_and_time("locked")[0] == 0o555
    assert mode_and_time("locked/inside")[0] == 0o400
    os.chmod(scripts / name / "locked", 0o755)


def test_every_folder_gets_its_mode_and_time_however_many(placement, pkg, scripts):
    name, publish = pkg
    folders = []
    for number in range(300):  # more than are held open at once
        made = folder(f"{name}/f{number:03}", mode=0o750)
        made[0].mtime = 2_000_000 + number
        folders.append(made)
    tar_name = publish(tar_gz(folder(name), *folders))

    relquin.download_and_extract(tar_name, str(scripts / name))

    found = {path.name: (stat.S_IMODE(path.stat().st_mode), path.stat().st_mtime)
             for path in (scripts / name).iterdir()}
    assert found == {f"f{number:03}": (0o750, 2_000_000 + number) for number in range(300)}


@pytest.mark.parametrize(
    "first, shown",
    [
        (lambda top: member(f"{top}/t", b"file"), b"file"),
        (lambda top: symlink(f"{top}/t", "sub"), "-> sub"),
    ],
    ids=["file", "link"],
)
def test_folder_member_over_a_file_or_link_leaves_it(placement, pkg, scripts, first, shown):
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name), folder(f"{name}/sub", mode=0o700), first(name),
                              folder(f"{name}/t", mode=0o777)))

    relquin.download_and_extract(tar_name, str(scripts / name))

    assert tree(scripts / name) == {"sub": "dir", "t": shown}
    assert stat.S_IMODE((scripts / name / "sub").stat().st_mode) == 0o700


@pytest.fixture
def secret(victim):
    path = victim / "secret"
    path.write_bytes(b"secret")
    return path


def climb_out_of_link(top):
    """"sl" leads three folders down: read through "sl/..", the link's own
    folder lies two folders down, from where its target stays inside; with
    ".." taken back from the text it lies in `top`, from where the same
    target climbs out to the victim."""
    return [folder(f"{top}/d1/d2/d3"), symlink(f"{top}/sl", "d1/d2/d3"),
            symlink(f"{top}/sl/../evil", "../../victim/secret")], f"{top}/sl/../evil"


def hard_link_to_a_link(top):
    """A link that stays inside from its own folder, and a hard link to it
    one folder up, where the same relative target climbs out."""
    return [folder(f"{top}/a"), symlink(f"{top}/a/l", "../../victim/secret"),
            hardlink(f"{top}/h", f"{top}/a/l")], f"{top}/h"


@pytest.mark.parametrize("members", [climb_out_of_link, hard_link_to_a_link])
def test_a_name_is_read_one_way_by_the_check_and_the_writer(placement, pkg, scripts, secret,
                                                           members):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    made, refused = members(name)
    tar_name = publish(tar_gz(folder(name), member(f"{name}/version.txt", b"v"), *made))

    with pytest.raises(tarfile.TarError, match=f"refused archive member '{refused}': "):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(scripts) == before
    assert secret.read_bytes() == b"secret"


def test_a_hard_link_to_a_link_inside_is_made_as_that_link(placement, pkg, scripts):
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name), member(f"{name}/data", b"data"), folder(f"{name}/a"),
                              symlink(f"{name}/a/l", "../data"), hardlink(f"{name}/a/h", f"{name}/a/l")))

    relquin.download_and_extract(tar_name, str(scripts / name))

    assert tree(scripts / name) == {"a": "dir", "a/h": "-> ../data", "a/l": "-> ../data",
                                    "data": b"data"}


@pytest.mark.parametrize(
    "link, reason",
    [
        (lambda top, outside: hardlink(f"{top}/h", f"{outside}/secret"), "links to an absolute path"),
        (lambda top, outside: hardlink(f"{top}/h", "../victim/secret"), "outside the destination"),
        (lambda top, outside: hardlink(f"{top}/h", f"{top}/version.txt/x"), "cannot be followed"),
        (lambda top, outside: hardlink(f"{top}/h", f"{top}/sl/../version.txt"),
         'climbs with ".." out of a symbolic link'),
    ],
    ids=["absolute", "climbing-out", "through-a-file", "climbing-out-of-a-link"],
)
def test_hard_link_targets_are_checked_as_names(placement, pkg, scripts, secret, link, reason):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    tar_name = publish(tar_gz(folder(name), member(f"{name}/version.txt", b"v"),
                              folder(f"{name}/d"), symlink(f"{name}/sl", "d"),
                              link(name, str(secret.parent))))

    with pytest.raises(tarfile.TarError, match=f"refused archive member '{name}/h': .*{reason}"):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(scripts) == before
    assert secret.read_bytes() == b"secret"


def retargeting_archive(top):
    """p stays inside while q is missing ("q/.." goes back to `top`); q,
    unpacked after it, leads to `top` itself, so p then leads one folder
    above the package's folder, out of the update folder. No member goes
    through either link: only the look at every link once all are
    unpacked finds p."""
    return tar_gz(folder(top), member(f"{top}/version.txt", f"Folder: {top}\n".encode()),
                  symlink(f"{top}/p", "q/../../x"), symlink(f"{top}/q", "."))


@pytest.mark.usefixtures("update_folder_cleared")
def test_a_link_retargeted_by_a_later_one_is_refused_through_update(server, pkg, scripts):
    name, publish = pkg
    target = old_folder(scripts, name)
    before = tree(scripts)
    publish(retargeting_archive(name))

    done = run_update(server, scripts, name)

    assert done.returncode != 0
    assert f"TarError: refused archive member '{name}/p': it links outside" in done.stderr
    assert tree(scripts) == before
