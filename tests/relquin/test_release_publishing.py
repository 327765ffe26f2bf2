"""Release creation and asset upload against the release server, over real HTTP."""

import json
import types

import pytest
import requests

from morvath.service import relquin

RELEASES = "/api/v1/repos/admin/release/releases"
ARCHIVE_BYTES = b"\x1f\x8b archive bytes " * 1000

TOKEN_HELP = (
    "To set RELQUIN_TOKEN on Linux, run:\n"
    '  export RELQUIN_TOKEN="your_token_here"\n'
    "\n"
    "Or add to ~/.bashrc for permanent:\n"
    '  echo "export RELQUIN_TOKEN=your_token_here" >> ~/.bashrc && source ~/.bashrc\n'
)


@pytest.fixture
def archive(tmp_path):
    path = tmp_path / "tool-v25.6.3.tar.gz"
    path.write_bytes(ARCHIVE_BYTES)
    return str(path)


def publish(archive):
    return relquin.create_relquin_release("tool-v25.6.3", "Release tool-v25.6.3 (group/tool)", archive)


def test_both_requests_in_shape(server, wire, archive, opened):
    release = publish(archive)

    create, upload = server.requests
    assert (create.method, create.path) == ("POST", RELEASES)
    assert create.headers["Authorization"] == f"Bearer {server.token}"
    assert create.headers["Content-Type"] == "application/json"
    assert json.loads(create.body, object_pairs_hook=list) == [
        ("tag_name", "tool-v25.6.3"),
        ("name", "Release tool-v25.6.3 (group/tool)"),
        ("draft", False),
        ("prerelease", False),
    ]
    assert (upload.method, upload.path) == ("POST", f"{RELEASES}/{release['id']}/assets")
    assert upload.query == {"name": "tool-v25.6.3.tar.gz"}
    assert upload.headers["Authorization"] == f"Bearer {server.token}"
    assert upload.headers["Content-Type"].startswith("multipart/form-data; boundary=")
    assert upload.files == {"attachment": ("tool-v25.6.3.tar.gz", ARCHIVE_BYTES)}

    # The form of each call: the address by position, all else by keyword.
    (_, (create_url,), create_kwargs), (_, (upload_url,), upload_kwargs) = wire.given
    assert [function for function, _, _ in wire.given] == ["post", "post"]
    assert create_url == server.url + RELEASES
    assert create_kwargs == {
        "headers": {"Authorization": f"Bearer {server.token}", "Content-Type": "application/json"},
        "json": {"tag_name": "tool-v25.6.3", "name": "Release tool-v25.6.3 (group/tool)", "draft": False,
                 "prerelease": False},
        "timeout": 10,
        "stream": True,
    }
    assert upload_url == f"{server.url}{RELEASES}/{release['id']}/assets?name=tool-v25.6.3.tar.gz"
    assert upload_kwargs == {
        "headers": {"Authorization": f"Bearer {server.token}"},
        "files": {"attachment": opened[0]},
        "timeout": 60,
        "stream": True,
    }
    assert opened[0].mode == "rb" and opened[0].closed

    assert (release["id"], release["tag_name"]) == (server.listed()[0]["id"], "tool-v25.6.3")
    assert server.asset_bytes("tool-v25.6.3", "tool-v25.6.3.tar.gz") == ARCHIVE_BYTES


@pytest.mark.parametrize("token", [None, "", "1234567"], ids=["unset", "empty", "seven"])
def test_unusable_token(server, archive, monkeypatch, capsys, token):
    if token is None:
        monkeypatch.delenv("RELQUIN_TOKEN")
    else:
        monkeypatch.setenv("RELQUIN_TOKEN", token)
    with pytest.raises(SystemExit) as exit_request:
        publish(archive)
    assert exit_request.value.code == 1
    assert capsys.readouterr().out == TOKEN_HELP
    assert server.requests == []


def test_eight_character_token_is_sent(archive, monkeypatch):
    from release_server import ReleaseServer

    with ReleaseServer(token="12345678") as server:
        relquin.vars.RELQUIN_URL = server.url
        monkeypatch.setenv("RELQUIN_TOKEN", "12345678")
        publish(archive)
        assert [r.headers["Authorization"] for r in server.requests] == ["Bearer 12345678"] * 2


def test_settings_found_at_each_call(wire, archive, monkeypatch):
    """Address, repository and token come from the module's names at the call;
    the address is used verbatim, a final "/" included."""
    from release_server import ReleaseServer

    with ReleaseServer(token="team-token-1", repo="team/tools") as team:
        monkeypatch.setenv("RELQUIN_TOKEN", "team-token-1")
        monkeypatch.setattr(relquin, "vars", types.SimpleNamespace(RELQUIN_URL=team.url + "/"))
        monkeypatch.setattr(relquin, "RELQUIN_RELEASE_REPO", "team/tools")
        release = publish(archive)
        assert team.asset_bytes("tool-v25.6.3", "tool-v25.6.3.tar.gz") == ARCHIVE_BYTES
        assert wire.urls() == [
            team.url + "//api/v1/repos/team/tools/releases",
            f"{team.url}//api/v1/repos/team/tools/releases/{release['id']}/assets?name=tool-v25.6.3.tar.gz",
        ]


def assert_no_token_in(error, token):
    for text in (str(error), repr(error), *map(str, error.args)):
        assert token not in text


# Every status, time-out and connection fault of both requests:
# tests/test_server_faults.py.
def test_unprocessable_creation_passed_out(server, archive, opened):
    server.fail("create", status=422)
    with pytest.raises(requests.HTTPError) as raised:
        publish(archive)
    assert raised.value.response.status_code == 422
    assert_no_token_in(raised.value, server.token)
    assert [r.path.rsplit("/", 1)[-1] for r in server.requests] == ["releases"]
    assert opened == []


def test_tag_taken_and_token_refused(server, archive, monkeypatch):
    server.add_release("tool-v25.6.3")
    with pytest.raises(requests.HTTPError) as taken:
        publish(archive)
    assert taken.value.response.status_code == 409
    monkeypatch.setenv("RELQUIN_TOKEN", "wrong-token-123")
    server.clear_requests()
    with pytest.raises(requests.HTTPError) as refused:
        relquin.create_relquin_release("tool-v25.6.4", "t", archive)
    assert refused.value.response.status_code == 401
    assert_no_token_in(refused.value, "wrong-token-123")
    assert len(server.requests) == 1


@pytest.mark.parametrize(
    "body, error",
    [(b'{"name": "no id"}', requests.HTTPError)],
    ids=["no-id"],
)
def test_creation_reply_unusable(server, archive, opened, body, error):
    server.fail("create", status=201, body=body)
    with pytest.raises(error):
        publish(archive)
    paths = [r.path for r in server.requests]
    assert paths == ([RELEASES] if error is not requests.HTTPError else [RELEASES, f"{RELEASES}/None/assets"])
    assert all(file.closed for file in opened)


def test_missing_archive_after_creation(server, tmp_path):
    with pytest.raises(FileNotFoundError):
        publish(str(tmp_path / "gone.tar.gz"))
    assert [r["tag_name"] for r in server.listed()] == ["tool-v25.6.3"]
    assert len(server.requests) == 1


@pytest.mark.parametrize("name", ["usb+pcie", "rail#2", "a&b=c", "x%41y", "sp ace", "q?x"])
def test_asset_stored_under_its_own_name(server, tmp_path, name):
    """The archive's name travels percent-encoded, so the server stores the
    asset under exactly "<tag>.tar.gz" and a download by that name finds it."""
    tag = f"{name}-v25.6.1"
    path = tmp_path / f"{tag}.tar.gz"
    path.write_bytes(ARCHIVE_BYTES)

    relquin.create_relquin_release(tag, f"Release {tag}", str(path))

    assert [asset["name"] for asset in server.listed()[0]["assets"]] == [f"{tag}.tar.gz"]
    assert relquin.download_tar(name, tag) == ARCHIVE_BYTES
