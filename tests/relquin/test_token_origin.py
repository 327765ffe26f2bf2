"""The token goes to the release server alone: an asset whose download
address lies on another origin (scheme, host or port) than vars.RELQUIN_URL
is refused before any request, by every function that fetches one, and
nothing of it is installed. The other origin is a second release server on
another loopback host, 127.0.0.2, which must see neither a request nor the
token."""

import os
import uuid

import pytest
from archives import old_folder, package, tree
from relquin_support import UPDATE_FOLDER, remove_tmp_leftovers
from release_server import ReleaseServer

from morvath.job import vars
from morvath.service import relquin


@pytest.fixture
def elsewhere():
    with ReleaseServer(host="127.0.0.2") as other:
        yield other


@pytest.fixture
def planted(server, elsewhere, wire, tmp_path, monkeypatch, update_folder_cleared):
    """A package listed by the release server, one version, its asset's
    address to be pointed elsewhere; its old folder below a script root."""
    name = "or" + uuid.uuid4().hex[:10]
    tag = f"{name}-v25.6.1"
    archive = package(name, {"new.py": b"from elsewhere"}, folder_line=name)
    own = server.add_release(tag, assets={f"{tag}.tar.gz": archive})
    elsewhere.add_release(tag, assets={f"{tag}.tar.gz": archive})
    root = tmp_path / "scripts"
    target = old_folder(root, name)
    vars.SCRIPT_PATH = str(root)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)
    calls = {
        "download_tar": lambda: relquin.download_tar(name, tag),
        "download_and_extract": lambda: relquin.download_and_extract(f"{tag}.tar.gz", str(target)),
        "update": lambda: relquin.update(name),
    }
    yield own["assets"][0], root, calls, archive
    remove_tmp_leftovers(name)


def host_port(url):
    return url.split("//", 1)[1]


# The asset's address, from the two servers' addresses; the origin the
# refusal names for it.
ELSEWHERE = {
    "other host": (lambda own, other: f"{other}/d/x.tar.gz", lambda own, other: other),
    "other port": (lambda own, other: f"http://127.0.0.1:1/d/x.tar.gz",
                   lambda own, other: "http://127.0.0.1:1"),
    "other scheme": (lambda own, other: f"https://{host_port(own)}/d/x.tar.gz",
                     lambda own, other: f"https://{host_port(own)}"),
    # A simpler parser reads the host after the last "@" (the release
    # server's); the HTTP client stops the host at the backslash.
    "backslash before @": (lambda own, other: f"{other}\\@{host_port(own)}/d/x.tar.gz",
                           lambda own, other: other),
}


@pytest.mark.parametrize("function", ["download_tar", "download_and_extract", "update"])
@pytest.mark.parametrize("where", list(ELSEWHERE))
def test_asset_elsewhere_is_refused_before_any_request(server, elsewhere, wire, planted, capsys,
                                                       function, where):
    asset, root, calls, _ = planted
    address, origin = ELSEWHERE[where]
    asset["browser_download_url"] = address(server.url, elsewhere.url)
    before = tree(root)

    with pytest.raises(ValueError) as refused:
        calls[function]()

    text = str(refused.value)
    assert repr(origin(server.url, elsewhere.url)) in text and repr(server.url) in text
    assert server.token not in text + capsys.readouterr().out
    assert elsewhere.requests == []
    assert [url for url in wire.urls() if "/releases/download/" in url or "/d/" in url] == []
    assert tree(root) == before
    assert not UPDATE_FOLDER.exists()
    assert [left for left in os.listdir("/tmp") if left.startswith(root.parent.name)] == []


def test_refused_without_a_token_too(server, elsewhere, planted, monkeypatch):
    asset, _, calls, _ = planted
    asset["browser_download_url"] = f"{elsewhere.url}/d/x.tar.gz"
    monkeypatch.delenv("RELQUIN_TOKEN")

    with pytest.raises(ValueError, match="release server"):
        calls["download_tar"]()
    assert elsewhere.requests == []


@pytest.mark.parametrize("written", [
    lambda url: url.replace("http://", "HTTP://"),
    lambda url: url.replace("http://", "http://reader@"),
], ids=["scheme in capitals", "user information"])
def test_same_origin_written_otherwise_is_fetched(server, planted, written):
    asset, _, calls, archive = planted
    asset["browser_download_url"] = written(asset["browser_download_url"])

    assert calls["download_tar"]() == archive
