"""Finding a script folder's git working tree and remote from the files alone."""

import pytest

from morvath.service import relquin


def work_tree(folder, config=None):
    """A .git directory in `folder`, with a config file when text is given."""
    git = folder / ".git"
    git.mkdir(parents=True)
    if config is not None:
        (git / "config").write_text(config)
    return str(folder)


REMOTE = '[core]\n\tbare = false\n[remote "origin"]\n\turl = https://forge/group/tool.git\n'


@pytest.mark.parametrize(
    "config, url",
    [
        (REMOTE, "https://forge/group/tool.git"),
        ("url =   git@forge:tool.git   \n", "git@forge:tool.git"),
        ("[remote \"a\"]\n\turl=https://a\n\tpushurl = https://p\n", None),
        ("[remote \"a\"]\n\turl =\n", ""),
        ("\turl = https://a url = https://b\n", "https://a"),
        ('[remote "a"]\n  url = https://a\n[remote "b"]\n  url = https://b\n', "https://a"),
        ("[core]\n", None),
        ("\turl = https://förge/tool.git", "https://förge/tool.git"),
    ],
    ids=["indented", "spaces", "no-space-and-pushurl", "empty", "cut-at-second", "first-remote", "none",
         "non-ascii"],
)
def test_remote_url_from_config(tmp_path, config, url):
    folder = work_tree(tmp_path, config)
    assert relquin.get_git_remote_url(folder) == url
    assert relquin.is_git_repo_accessible(folder_path=folder) == (url or None)


def test_remote_url_without_config(tmp_path):
    (tmp_path / "plain").mkdir()
    (tmp_path / "linked").mkdir()
    (tmp_path / "linked" / ".git").write_text("gitdir: /elsewhere/.git/worktrees/linked\n")
    bare = work_tree(tmp_path / "bare")
    for folder in ("plain", "linked", "bare", "missing"):
        assert relquin.get_git_remote_url(str(tmp_path / folder)) is None
    assert relquin.is_git_repo(bare) is True
    assert relquin.is_git_repo(str(tmp_path / "linked")) is False
    assert relquin.is_git_repo(str(tmp_path / "missing")) is False


def test_linked_git_directory_counts(tmp_path):
    real = work_tree(tmp_path / "real", REMOTE)
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / ".git").symlink_to(real + "/.git")
    assert relquin.is_git_repo(str(tmp_path / "tree")) is True


def test_unreadable_config_raises(tmp_path):
    folder = work_tree(tmp_path, "")
    (tmp_path / ".git" / "config").write_bytes(b"\turl = https://forge/\xff\n")
    with pytest.raises(UnicodeDecodeError):
        relquin.get_git_remote_url(folder)


@pytest.fixture
def examined(monkeypatch):
    """The directories the walk looks at, none of them a repository. Only
    the first few are kept: a walk that goes round for ever then runs into
    the test's time-out with flat memory, where a growing list would have
    filled it first."""
    seen = []

    def no_repo(folder_path):
        if len(seen) < 100:
            seen.append(folder_path)
        return False

    monkeypatch.setattr(relquin, "is_git_repo", no_repo)
    return seen


@pytest.mark.parametrize(
    "start, root, walk",
    [
        ("/opt/s/a/b", "/opt/s", ["/opt/s/a/b", "/opt/s/a", "/opt/s"]),
        ("/opt/s/a/b", "/opt/s/", ["/opt/s/a/b", "/opt/s/a"]),
        ("/opt/s2/x", "/opt/s", ["/opt/s2/x", "/opt/s2"]),
        ("/srv/x", "/opt/s", []),
        ("/opt/s/a/", "/opt/s", ["/opt/s/a/", "/opt/s/a", "/opt/s"]),
        ("/a/b", "", ["/a/b", "/a", "/"]),
        ("//a", "", ["//a", "//"]),
        ("a/b", "", ["a/b", "a"]),
        ("", "", []),
    ],
)
def test_walk_order_and_end(examined, start, root, walk):
    assert relquin.find_git_repo(start, root) == (None, None)
    assert examined == walk


def test_found_in_an_ancestor(tmp_path):
    root = tmp_path / "scripts"
    outer = work_tree(root / "group", REMOTE)
    work_tree(root / "group" / "tool", "[core]\n")  # a working tree without remote
    (root / "group" / "tool" / "sub").mkdir()
    found = relquin.find_git_repo(str(root / "group" / "tool" / "sub"), str(root))
    assert found == (outer, "https://forge/group/tool.git")
    assert relquin.find_git_repo(start_path=outer, script_path=str(root)) == found


def test_repository_above_the_root_is_not_found(tmp_path):
    work_tree(tmp_path, REMOTE)
    (tmp_path / "scripts" / "tool").mkdir(parents=True)
    assert relquin.find_git_repo(str(tmp_path / "scripts" / "tool"), str(tmp_path / "scripts")) == (None, None)


def test_remote_read_through_the_module(tmp_path, monkeypatch):
    folder = work_tree(tmp_path)
    monkeypatch.setattr(relquin, "get_git_remote_url", lambda folder_path: "https://stub/" + folder_path)
    assert relquin.find_git_repo(folder, folder) == (folder, "https://stub/" + folder)
    assert relquin.is_git_repo_accessible(folder) == "https://stub/" + folder
