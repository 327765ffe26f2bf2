"""Faults of the release server, for every endpoint the release service uses
and every caller of it, against the release server test peer.

Each (caller, endpoint) row meets each fault: the statuses 401, 404, 409
and 500, a body that is not JSON, JSON of the wrong shape, a delay past the
time-out, a refused connection and a connection closed mid-body. The
expected outcome comes from the callers' failure rules, written out below
as small functions: the ".0" fallback of the numbering, the client's error
passed out of the reading functions, "Error: ..." and exit status 1 with
both files removed from package, and what each leaves on disk and on the
server. Time-outs are checked on the requests as made (10 seconds for the
list and the creation, 60 for the transfers) while a short one is forwarded
to the delayed peer."""

import os
import socket
import tarfile
import uuid

import pytest
import requests
from archives import package, tree
from relquin_support import UPDATE_FOLDER, published, remove_tmp_leftovers, script_folder

from morvath.job import vars
from morvath.service import relquin

STATUSES = ("401", "404", "409", "500")
FAULTS = STATUSES + ("not JSON", "wrong shape", "time-out", "refused", "cut mid-body")
NOT_JSON = b"<html><body>502 Bad Gateway</body></html>"
WRONG_SHAPE = {
    "list": b'{"releases": "newest first"}',
    "create": b'["tool-v25.6.3"]',
    "upload": b'["attachment"]',
    "download": b'{"archive": null}',
}
TIMEOUTS = {"list": 10, "create": 10, "upload": 60, "download": 60}
BODY_FAULTS = ("not JSON", "wrong shape")


def closed_address():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def endpoint_of(url):
    """"download" or "upload" by the address; None for the list and the
    creation, which share theirs."""
    if "/releases/download/" in url:
        return "download"
    if "/assets?name=" in url:
        return "upload"
    return None


def inject(server, wire, endpoint, fault):
    """Puts `fault` on `endpoint`; a refused connection refuses the server's
    whole address for the list and the creation, and for the other two the
    server stops once the request before them is answered."""
    if fault in STATUSES:
        server.fail(endpoint, status=int(fault))
    elif fault in BODY_FAULTS:
        server.fail(endpoint, body=NOT_JSON if fault == "not JSON" else WRONG_SHAPE[endpoint])
    elif fault == "time-out":
        server.fail(endpoint, delay=3)
        wire.forwarded_timeout = 0.3
    elif fault == "cut mid-body":
        server.fail(endpoint, close_mid_body=True)
    elif endpoint in ("list", "create"):
        vars.RELQUIN_URL = closed_address()
    elif endpoint == "download":  # the server goes away once it has listed the releases
        wire.on_reply = lambda reply: server.stop() if "/releases/download/" not in reply.url else None
    else:  # the upload: the server goes away once the release is created
        wire.on_reply = lambda reply: server.stop() if reply.request.method == "POST" else None


def client_error(fault):
    """What the HTTP client raises (or the JSON decoding, or the reading of a
    list of another shape) for `fault` on a request whose reply is read."""
    return {
        "not JSON": requests.JSONDecodeError,
        "wrong shape": AttributeError,
        "time-out": requests.Timeout,
        "refused": requests.ConnectionError,
        "cut mid-body": requests.RequestException,
    }.get(fault, requests.HTTPError)


def ending(call):
    try:
        return call()
    except SystemExit as stop:
        return ("exit", stop.code)
    except Exception as error:  # the kind of error is what the table says
        return error


def same_ending(seen, expected, fault):
    if isinstance(expected, type):
        assert isinstance(seen, expected), f"{seen!r} is not a {expected.__name__}"
        if expected is requests.HTTPError:
            assert seen.response.status_code == int(fault)
    else:
        assert seen == expected


@pytest.fixture
def peer(server, wire, june_2025):
    """The release server with the token, the wire tap and June 2025."""
    return server


def check_requests(peer, wire):
    """Every request carried the token (and nothing leaked it) and the time-out of its kind."""
    for function, url, kwargs in wire.calls:
        endpoint = endpoint_of(url) or ("list" if function == "get" else "create")
        assert kwargs["timeout"] == TIMEOUTS[endpoint], (function, url)
        assert kwargs["headers"]["Authorization"] == f"Bearer {peer.token}"


def no_token_in(peer, *texts):
    for text in texts:
        assert peer.token not in str(text)


# --- get_next_version -------------------------------------------------------------


@pytest.mark.parametrize("fault", FAULTS)
def test_numbering_falls_back(peer, wire, fault):
    peer.add_release("tool-v25.6.4")
    inject(peer, wire, "list", fault)

    assert relquin.get_next_version("tool") == "tool-v25.6.0"
    check_requests(peer, wire)
    assert len(wire.calls) == 1


# --- get_versions, download_tar ------------------------------------------------------


# Longer than every injected body, which the asset's listed size must allow.
@pytest.mark.parametrize("fault", FAULTS)
def test_listing_passes_the_error_out(peer, wire, capsys, fault):
    published(peer, "tool")
    inject(peer, wire, "list", fault)

    for call in (lambda: relquin.get_versions("tool"),
                 lambda: relquin.download_tar("tool", "tool-v25.6.2")):
        seen = ending(call)
        same_ending(seen, client_error(fault), fault)
        no_token_in(peer, seen, repr(seen))
    check_requests(peer, wire)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("fault", FAULTS)
def test_archive_download_passes_the_error_out(peer, wire, fault):
    tag = published(peer, "tool")
    inject(peer, wire, "download", fault)

    seen = ending(lambda: relquin.download_tar("tool", tag))

    if fault in BODY_FAULTS:  # the asset's bytes, whatever they are
        assert seen == (NOT_JSON if fault == "not JSON" else WRONG_SHAPE["download"])
    else:
        same_ending(seen, client_error(fault), fault)
    check_requests(peer, wire)
    assert [endpoint_of(url) for _, url, _ in wire.calls] == [None, "download"]


# --- download_and_extract ----------------------------------------------------------------


@pytest.fixture
def install(tmp_path):
    """A package with a unique name, its old folder below a script root."""
    name = "sf" + uuid.uuid4().hex[:10]
    root = tmp_path / "scripts"
    (root / name).mkdir(parents=True)
    (root / name / "old.py").write_bytes(b"old")
    yield root, name
    remove_tmp_leftovers(name)


def extraction_expected(endpoint, fault, tar_name):
    """download_and_extract: the ending, the lines printed, and whether the
    downloaded archive stays in /tmp (never: it goes after any failure).
    The folder is never touched."""
    if endpoint == "list":
        return client_error(fault), [], False
    printed = [f"Downloading {tar_name}..."]
    if fault in BODY_FAULTS:  # written, then not readable as an archive
        return tarfile.ReadError, printed, False
    return client_error(fault), printed, False


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("endpoint", ["list", "download"])
def test_download_and_extract_keeps_the_folder(peer, wire, install, capsys, endpoint, fault):
    root, name = install
    tag = published(peer, name, package(name, {"new.py": b"new"}))
    tar_name = f"{tag}.tar.gz"
    before = tree(root)
    inject(peer, wire, endpoint, fault)

    seen = ending(lambda: relquin.download_and_extract(tar_name, str(root / name)))

    ended, printed, archive_left = extraction_expected(endpoint, fault, tar_name)
    same_ending(seen, ended, fault)
    assert capsys.readouterr().out.splitlines() == printed
    assert tree(root) == before
    assert os.path.lexists(os.path.join("/tmp", tar_name)) == archive_left
    check_requests(peer, wire)


# --- update ----------------------------------------------------------------------------------


def update_expected(endpoint, fault, versions, tag):
    """update: the ending, the lines printed, and whether the update folder
    stays. The target folder is never touched."""
    if endpoint == "list":
        return client_error(fault), [], False
    printed = ["Available versions:"] + [f"  {n}. {v}" for n, v in enumerate(versions, 1)]
    printed.append(f"Downloading {tag}...")
    if fault in BODY_FAULTS:  # unpacking fails after the archive was written
        return tarfile.ReadError, printed, True
    return client_error(fault), printed, False


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("endpoint", ["list", "download"])
def test_update_keeps_the_target(peer, wire, install, update_folder_cleared, monkeypatch, capsys,
                                 endpoint, fault):
    root, name = install
    tag = published(peer, name, package(name, {"new.py": b"new"}, folder_line=name))
    vars.SCRIPT_PATH = str(root)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)
    before = tree(root)
    inject(peer, wire, endpoint, fault)

    seen = ending(lambda: relquin.update(name))

    ended, printed, folder_left = update_expected(endpoint, fault, [tag, f"{name}-v25.6.1"], tag)
    same_ending(seen, ended, fault)
    assert capsys.readouterr().out.splitlines() == printed
    assert tree(root) == before
    assert UPDATE_FOLDER.exists() == folder_left
    check_requests(peer, wire)


# --- create_relquin_release and package ----------------------------------------------------


def publishing_expected(endpoint, fault):
    """create_relquin_release: the ending, and what the server holds after
    it: the release (created unless the creation request was refused,
    answered by a bare status or not answered in time) and its asset."""
    created = endpoint == "upload" or fault in BODY_FAULTS or fault == "cut mid-body"
    if endpoint == "create":
        return client_error(fault), created, False
    if fault in BODY_FAULTS:  # the upload's reply is not read
        return "release", True, True
    return client_error(fault), True, fault == "cut mid-body"


def held_by(peer, tag):
    """(release present, asset present) on the server."""
    releases = [r for r in peer.releases if r["tag_name"] == tag]
    return bool(releases), bool(releases and releases[0]["assets"])


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("endpoint", ["create", "upload"])
def test_publishing(peer, wire, tmp_path, capsys, opened, endpoint, fault):
    archive = tmp_path / "tool-v25.6.3.tar.gz"
    archive.write_bytes(b"archive bytes")
    inject(peer, wire, endpoint, fault)

    seen = ending(lambda: relquin.create_relquin_release("tool-v25.6.3", "Release tool-v25.6.3",
                                                         str(archive)))

    ended, created, stored = publishing_expected(endpoint, fault)
    if ended == "release":
        assert seen["tag_name"] == "tool-v25.6.3"
    else:
        same_ending(seen, ended, fault)
        no_token_in(peer, seen, repr(seen))
    assert held_by(peer, "tool-v25.6.3") == (created, stored)
    assert capsys.readouterr().out == ""
    assert [file.mode for file in opened] == (["rb"] if endpoint == "upload" else [])
    assert all(file.closed for file in opened)
    check_requests(peer, wire)


@pytest.fixture
def scripts(tmp_path):
    """group/<unique name> below a script root; group is the working tree."""
    with script_folder(tmp_path, "pk") as folder:
        yield folder


def package_expected(endpoint, fault):
    """package: the sequence number (0 when the list fails, the next one
    otherwise), and published, or stopped with "Error: ..." and exit status
    1 at the request that failed; either way no stamp and no archive stay
    behind. A refused address refuses the list and the creation alike."""
    number = 0 if endpoint == "list" or (endpoint, fault) == ("create", "refused") else 5
    if endpoint == "list":
        return number, ("published", None) if fault != "refused" else ("stopped", "create")
    if endpoint == "upload" and fault in BODY_FAULTS:
        return number, ("published", None)
    return number, ("stopped", endpoint)


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("endpoint", ["list", "create", "upload"])
def test_package(peer, wire, scripts, capsys, endpoint, fault):
    name = scripts.name
    peer.add_release(f"{name}-v25.6.4")
    inject(peer, wire, endpoint, fault)

    seen = ending(lambda: relquin.package(f"group/{name}"))

    out = capsys.readouterr().out.splitlines()
    number, (outcome, failed_at) = package_expected(endpoint, fault)
    tag = f"{name}-v25.6.{number}"
    assert out[:3] == [f"Git repository found: {scripts.parent}", "Git remote URL: https://forge/s.git",
                       f"Version: {tag}"]
    if outcome == "published":
        assert seen is None
        assert out[3:] == [f"Success: Package group/{name} as {tag}.tar.gz",
                           f"Upload to: {vars.RELQUIN_URL}/admin/release/releases/tag/{tag}"]
        assert peer.asset_bytes(tag, f"{tag}.tar.gz")[:2] == b"\x1f\x8b"
    else:
        assert seen == ("exit", 1)
        [error] = out[3:]
        assert error.startswith("Error: ") and len(error) > len("Error: ")
        if fault in STATUSES:
            kind = "Client" if fault != "500" else "Server"
            assert error.startswith(f"Error: {fault} {kind} Error")
        no_token_in(peer, error)
        _, created, stored = publishing_expected(failed_at, fault)
        assert held_by(peer, tag) == (created, stored)
    assert not (scripts / "version.txt").exists()
    assert not os.path.exists(f"/tmp/{tag}.tar.gz")
    check_requests(peer, wire)
