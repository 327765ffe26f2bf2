"""No password or token reaches what the release service prints or raises:
the remote URL is masked in every form git accepts, and a token that could
not travel in a header is refused before any request, without being shown."""

import uuid

import pytest
from archives import package
from relquin_support import published, remove_tmp_leftovers
from release_server import DEFAULT_TOKEN, ENDPOINTS
from package_fakes import make_folder

from morvath.job import vars
from morvath.service import relquin


SECRET = "S3cr3t"

# (remote URL as configured, as printed); SECRET never shows, and host and
# path show as written.
REMOTE_URLS = [
    # scp-like, with a password
    (f"ci:{SECRET}@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
    (f"ci:{SECRET}@forge.example/qa/s.git", "ci:***@forge.example/qa/s.git"),
    (f"ci:{SECRET}/x@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
    (f"ci:{SECRET}@forge.example:team@x/s.git", "ci:***@forge.example:team@x/s.git"),
    # "@" in the password; "@" in the path, query or fragment is no user's
    (f"https://ci:{SECRET}@x@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    (f"https://ci:{SECRET}@forge.example/team@x/s.git",
     "https://ci:***@forge.example/team@x/s.git"),
    (f"https://ci:{SECRET}@forge.example?u=a:b@c", "https://ci:***@forge.example?u=a:b@c"),
    (f"https://ci:{SECRET}@forge.example#a@b", "https://ci:***@forge.example#a@b"),
    (f"{SECRET}@forge.example:team@x/s.git", "***@forge.example:team@x/s.git"),
    # a token as the user part, an empty user name
    (f"https://{SECRET}@forge.example/s.git", "https://***@forge.example/s.git"),
    (f"{SECRET}@forge.example:qa/s.git", "***@forge.example:qa/s.git"),
    (f"https://oauth2:{SECRET}@forge.example/s.git", "https://oauth2:***@forge.example/s.git"),
    (f"https://:{SECRET}@forge.example/s.git", "https://***@forge.example/s.git"),
    (f":{SECRET}@forge.example:qa/s.git", "***@forge.example:qa/s.git"),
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
]

# Nothing secret: printed as configured. An "@" after the first "/", "?"
# or "#" of the authority lies in the path, query or fragment.
UNCHANGED_URLS = [
    "https://forge.example/s.git",
    "https://[2001:db8::1]:3000/s.git",
    "https://forge.example/?u=a:b@c",
    "https://forge.example/team@x/s.git",
    "https://forge.example?x=a@b",
    "https://forge.example#ci:pw@x",
    "https://ci:8443/x@forge.example/s.git",
    "https://a/b:c@forge.example/s.git",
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


# --- the token ------------------------------------------------------------------------

TOKEN_HELP = (
    "To set RELQUIN_TOKEN on Linux, run:\n  export RELQUIN_TOKEN=\"your_token_here\"\n\n"
    "Or add to ~/.bashrc for permanent:\n"
    "  echo \"export RELQUIN_TOKEN=your_token_here\" >> ~/.bashrc && source ~/.bashrc\n")
GOOD = DEFAULT_TOKEN  # the release server test peer's own
MALFORMED = [GOOD + "\r", GOOD + "\n", GOOD.replace("-", " "), "\t" + GOOD]
# Beyond printable ASCII: no header carries them, and the HTTP client's
# encoding error would hold the whole "Bearer <token>".
NOT_ASCII = [
    GOOD + "\u20ac",  # a euro sign
    "\u201c" + GOOD + "\u201d",  # curly quotes, pasted from the help text
    "\ufeff" + GOOD,  # a byte-order mark
    GOOD + "\udcff",  # a byte of the environment that is not UTF-8
    GOOD + "\x7f",  # DEL
    GOOD + "\xa0",  # a no-break space
]
COMMANDS = ("package", "create_relquin_release")  # they stop with the help text


@pytest.fixture
def peer(server, wire, june_2025):
    return server


@pytest.fixture
def planted(tmp_path, monkeypatch, update_folder_cleared):
    """Sets up every function that reads the token against the peer, under
    a unique package name; gives a call of the named function."""
    root = tmp_path / "scripts"
    name = "tk" + uuid.uuid4().hex[:10]
    (root / "group" / ".git").mkdir(parents=True)
    (root / "group" / ".git" / "config").write_text('[remote "o"]\n\turl = https://forge/s.git\n')
    (root / "group" / name).mkdir()
    (root / "group" / name / "main.py").write_text("print('main')\n")
    (root / name).mkdir()
    archive = tmp_path / f"{name}-v25.6.9.tar.gz"
    archive.write_bytes(b"archive bytes")
    vars.SCRIPT_PATH = str(root)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)
    tag = f"{name}-v25.6.2"
    calls = {
        "get_next_version": lambda: relquin.get_next_version(name),
        "get_versions": lambda: relquin.get_versions(name),
        "download_tar": lambda: relquin.download_tar(name, tag),
        "download_and_extract": lambda: relquin.download_and_extract(f"{tag}.tar.gz",
                                                                     str(root / name)),
        "update": lambda: relquin.update(name),
        "create_relquin_release": lambda: relquin.create_relquin_release(
            f"{name}-v25.6.9", "Release", str(archive)),
        "package": lambda: relquin.package(f"group/{name}"),
    }
    yield name, calls
    remove_tmp_leftovers(name)


# Every function that reads the token, directly or through another.
READERS = ["get_next_version", "get_versions", "download_tar", "download_and_extract", "update",
           "create_relquin_release", "package"]


def outcome(call):
    try:
        return call()
    except SystemExit as stop:
        return ("exit", stop.code)
    except Exception as error:  # the text of any error is what is checked
        return error


@pytest.mark.parametrize("function", READERS)
@pytest.mark.parametrize("token, failing", [(GOOD, endpoint) for endpoint in ENDPOINTS] + [
    (token, None) for token in MALFORMED + NOT_ASCII])
def test_token_never_shown(peer, wire, planted, capsys, monkeypatch, function, token, failing):
    name, calls = planted
    published(peer, name, package(name, {"new.py": b"new"}, folder_line=name))
    if failing is not None:
        peer.fail(failing, status=401)
    monkeypatch.setenv("RELQUIN_TOKEN", token)

    seen = outcome(calls[function])

    out, err = capsys.readouterr()
    texts = [out, err, str(seen), repr(seen)]
    if isinstance(seen, BaseException):
        texts += [str(seen.__context__), str(seen.__cause__), repr(seen.args),
                  repr(getattr(seen, "object", None))]
    for text in texts:
        assert token.strip() not in text and GOOD not in text
    if failing is None:  # refused before any request
        assert wire.calls == [] and peer.requests == []
        if function in COMMANDS:
            assert seen == ("exit", 1)
            assert out.endswith(TOKEN_HELP)
        else:
            assert isinstance(seen, ValueError) and "RELQUIN_TOKEN" in str(seen)
