"""Version listing and archive download against the release server, over real HTTP."""

import pytest
import requests

from morvath.service import relquin

RELEASES = "/api/v1/repos/admin/release/releases"


def add(server, *tags, assets=None):
    for tag in tags:
        server.add_release(tag, assets=assets(tag) if assets else None)


def list_requests(server):
    return server.requests_to("list")


# --- get_versions -------------------------------------------------------------


def test_first_three_tags_in_server_order(server):
    # Added oldest first: the server lists them newest first.
    add(server, "line_test-v25.5.9", "line_test-v25.6.2", "line_test-v25.6.3", "tool-v25.6.1",
        "line_test-v25.6.4")

    assert relquin.get_versions("line_test") == [
        "line_test-v25.6.4",
        "line_test-v25.6.3",
        "line_test-v25.6.2",
    ]
    assert relquin.get_versions(tar_base_name="tool") == ["tool-v25.6.1"]


def test_plain_prefix_of_name_and_dash_v(server):
    add(server, "line_testX-v25.6.1", "line_test-vbeta", "xline_test-v25.6.1", "line_test-v25.6.0")

    assert relquin.get_versions("line_test") == ["line_test-v25.6.0", "line_test-vbeta"]
    assert relquin.get_versions("nothing") == []


def test_tags_beyond_the_first_page_are_listed(server):
    add(server, "deep-v25.6.0", "deep-v25.6.1")
    add(server, *[f"other-v25.6.{n}" for n in range(60)])

    assert relquin.get_versions("deep") == ["deep-v25.6.1", "deep-v25.6.0"]
    assert [r.query.get("page") for r in list_requests(server)] == [None, "2", "3"]


def test_list_request_in_shape(server, wire):
    add(server, "tool-v25.6.1")

    relquin.get_versions("tool")

    # The form of the call: the address by position, all else by keyword.
    assert wire.given == [
        ("get", (server.url + RELEASES,),
         {"headers": {"Authorization": f"Bearer {server.token}"}, "timeout": 10, "stream": True}),
    ]


@pytest.mark.parametrize("token", [None, ""])
def test_no_token_no_authorization(server, monkeypatch, wire, token):
    if token is None:
        monkeypatch.delenv("RELQUIN_TOKEN")
    else:
        monkeypatch.setenv("RELQUIN_TOKEN", token)
    add(server, "tool-v25.6.1", assets=lambda tag: {f"{tag}.tar.gz": b"bytes"})

    assert relquin.get_versions("tool") == ["tool-v25.6.1"]
    assert relquin.download_tar("tool", "tool-v25.6.1") == b"bytes"

    assert len(wire.calls) == 3
    assert not any("Authorization" in (kwargs.get("headers") or {}) for _, _, kwargs in wire.calls)
    assert all("Authorization" not in r.headers for r in server.requests)


# The list's and the download's failures: tests/test_server_faults.py.


def test_error_status_of_a_later_page_passes_out(server, wire):
    add(server, *[f"tool-v25.6.{n}" for n in range(40)])

    def second_page_fails(reply):
        if "page=2" in reply.url:
            reply.status_code = 500

    wire.on_reply = second_page_fails

    with pytest.raises(requests.HTTPError):
        relquin.get_versions("tool")
    assert len(wire.calls) == 2


def test_list_answered_201_is_read(server):
    server.fail("list", status=201, body=b'[{"tag_name": "tool-v25.6.1"}]')

    assert relquin.get_versions("tool") == ["tool-v25.6.1"]


def test_tag_that_is_not_text_raises(server):
    server.fail("list", body=b'[{"tag_name": "tool-v25.6.1"}, {"tag_name": null}]')

    with pytest.raises(AttributeError):
        relquin.get_versions("tool")


# --- download_tar -------------------------------------------------------------


@pytest.mark.parametrize(
    "assets, fetched",
    [
        ({"line_test-v25.6.3.tar.gz": b"by tag"}, b"by tag"),
        ({"line_test.tar.gz": b"by name"}, b"by name"),
        ({"notes.zip": b"zip", "line_test.tar.gz": b"by name"}, b"by name"),
        ({"line_test.tar.gz": b"first", "line_test-v25.6.3.tar.gz": b"second"}, b"first"),
        ({"line_test-v25.6.3.tar.gz": b"first", "line_test.tar.gz": b"second"}, b"first"),
    ],
)
def test_first_fitting_asset_is_fetched(server, assets, fetched):
    server.add_release("line_test-v25.6.3", assets=assets)

    assert relquin.download_tar("line_test", "line_test-v25.6.3") == fetched
    assert len(server.requests_to("download")) == 1


@pytest.mark.parametrize("version", ["line_test-v25.6.9", "line_test-v25.6", "LINE_TEST-v25.6.3"])
def test_no_release_with_that_tag_gives_none_without_a_download(server, version):
    server.add_release("line_test-v25.6.3", assets={"line_test.tar.gz": b"x"})

    assert relquin.download_tar("line_test", version) is None
    assert [r.path for r in server.requests] == [RELEASES]


def test_no_fitting_asset_gives_none_without_a_download(server):
    server.add_release("line_test-v25.6.3", assets={"line_test-v25.6.3.zip": b"zip"})

    assert relquin.download_tar("line_test", "line_test-v25.6.3") is None
    assert [r.path for r in server.requests] == [RELEASES]


def test_later_release_with_the_same_tag_is_searched(server):
    server.add_release("line_test-v25.6.3", assets={"line_test.tar.gz": b"older"})
    server.add_release("line_test-v25.6.3", assets={"readme.md": b"newer"})

    assert relquin.download_tar("line_test", "line_test-v25.6.3") == b"older"


def test_release_beyond_the_first_page_is_downloaded(server):
    server.add_release("deep-v25.6.0", assets={"deep-v25.6.0.tar.gz": b"deep bytes"})
    add(server, *[f"other-v25.6.{n}" for n in range(45)])

    assert relquin.download_tar("deep", "deep-v25.6.0") == b"deep bytes"


def test_download_request_in_shape(server, wire):
    release = server.add_release("tool-v25.6.1", assets={"tool.tar.gz": b"x"})

    relquin.download_tar("tool", "tool-v25.6.1")

    headers = {"Authorization": f"Bearer {server.token}"}
    assert wire.given[1] == (
        "get", (release["assets"][0]["browser_download_url"],),
        {"headers": headers, "timeout": 60, "stream": True},
    )


def test_failed_download_passes_out_and_tries_nothing_else(server):
    server.add_release("tool-v25.6.1", assets={"tool.tar.gz": b"first", "tool-v25.6.1.tar.gz": b"2"})
    server.add_release("tool-v25.6.1", assets={"tool.tar.gz": b"newer"})
    server.fail("download", status=404)

    with pytest.raises(requests.HTTPError):
        relquin.download_tar("tool", "tool-v25.6.1")
    assert len(server.requests_to("download")) == 1


def test_fitting_asset_without_address_raises_the_client_error(server):
    release = server.add_release("tool-v25.6.1", assets={"tool.tar.gz": b"x"})
    del release["assets"][0]["browser_download_url"]

    with pytest.raises(requests.exceptions.MissingSchema):
        relquin.download_tar("tool", "tool-v25.6.1")
