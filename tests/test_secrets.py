"""No password or token reaches what the release service prints or raises:
the remote URL is masked in every form git accepts, and a token that could
not travel in a header is refused before any request, without being shown."""

import os

import pytest
from test_package import Publishing, make_folder

from morvath.job import vars
from morvath.service import relquin


@pytest.fixture
def script_root(tmp_path):
    root = tmp_path / "scripts"
    root.mkdir()
    vars.SCRIPT_PATH = str(root)
    vars.RELQUIN_URL = "http://forge.example:3000"
    return root


@pytest.fixture
def publishing(monkeypatch, script_root, tmp_path):
    fake = Publishing(monkeypatch, script_root, tmp_path)
    yield fake
    if fake.tag is not None and os.path.lexists(fake.archive):
        os.unlink(fake.archive)


SECRET = "S3cr3t"

# (remote URL as configured, as printed); SECRET never shows.
REMOTE_URLS = [
    # scp-like, with a password
    (f"ci:{SECRET}@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
    (f"ci:{SECRET}@forge.example/qa/s.git", "ci:***@forge.example/qa/s.git"),
    # unencoded "/", "?", "#" and "@" in the password
    (f"https://ci:{SECRET}/x@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    (f"https://ci:{SECRET}?x@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    (f"https://ci:{SECRET}#x@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    (f"https://ci:{SECRET}@x/y@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    (f"ci:{SECRET}/x@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
    # a token as the user part
    (f"https://{SECRET}@forge.example/s.git", "https://***@forge.example/s.git"),
    (f"{SECRET}@forge.example:qa/s.git", "***@forge.example:qa/s.git"),
    (f"https://oauth2:{SECRET}@forge.example/s.git", "https://oauth2:***@forge.example/s.git"),
    # schemes of every kind, several "@", IPv6 hosts
    (f"ssh://git:{SECRET}@forge.example:2222/s.git", "ssh://git:***@forge.example:2222/s.git"),
    (f"git+ssh://git:{SECRET}@forge.example/s.git", "git+ssh://git:***@forge.example/s.git"),
    (f"odd_scheme://ci:{SECRET}@forge.example/s.git", "odd_scheme://ci:***@forge.example/s.git"),
    (f"ftp://ci@corp.example:{SECRET}@forge.example/s", "ftp://ci@corp.example:***@forge.example/s"),
    (f"ssh://ci:{SECRET}@[2001:db8::1]:22/s.git", "ssh://ci:***@[2001:db8::1]:22/s.git"),
    (f"ci:{SECRET}@[2001:db8::1]:qa/s.git", "ci:***@[2001:db8::1]:qa/s.git"),
    (f"file://ci:{SECRET}@localhost/srv/s.git", "file://ci:***@localhost/srv/s.git"),
    # a "://" inside the password of a form without a scheme
    (f"ci:{SECRET}://x@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
    # a user name before ":" that is not plain: all of it goes
    (f"https://a/b:{SECRET}@forge.example/s.git", "https://***@forge.example/s.git"),
]

# Nothing secret: printed as configured.
UNCHANGED_URLS = [
    "https://forge.example/s.git",
    "https://[2001:db8::1]:3000/s.git",
    "file:///srv/git/s@2.git",
    "/srv/git/s@2.git",
    "../s@2.git",
    "https://ci:@forge.example/s.git",
    "",
]


def printed_remote(script_root, publishing, capsys, url):
    """All that package printed, and its "Git remote URL: " line."""
    make_folder(script_root)
    publishing.repo = (str(script_root), url)
    relquin.package("tool")
    out = capsys.readouterr().out
    return out, out.splitlines()[1]


@pytest.mark.parametrize("url, shown", REMOTE_URLS)
def test_remote_url_never_shows_the_secret(script_root, publishing, capsys, url, shown):
    out, line = printed_remote(script_root, publishing, capsys, url)
    assert line == "Git remote URL: " + shown
    assert SECRET not in out


@pytest.mark.parametrize("url", UNCHANGED_URLS)
def test_remote_url_without_a_secret_is_printed_as_it_is(script_root, publishing, capsys, url):
    assert printed_remote(script_root, publishing, capsys, url)[1] == "Git remote URL: " + url
