"""Version numbering against the release server's list, over real HTTP."""

import types

import pytest
from relquin_support import FrozenClock, StreamedBody

from morvath.service import relquin

LIST_PATH = "/api/v1/repos/admin/release/releases"


def add_tags(server, *tags):
    """Publishes the tags in this order, so the last one is listed first."""
    for tag in tags:
        server.add_release(tag)


@pytest.mark.parametrize(
    "name, tags, expected",
    [
        ("line_test", ["line_test-v25.6.0", "line_test-v25.6.4"], "line_test-v25.6.5"),
        (
            "line_test",
            ["line_test-v25.5.7", "line_test-v25.06.1", "line_test2-v25.6.3", "xline_test-v25.6.3"],
            "line_test-v25.6.0",
        ),
        ("line_test", ["line_test-v25.6.10", "line_test-v25.6.9"], "line_test-v25.6.11"),
        ("line_test", ["line_test-v25.6.3\n", "line_test-v25.6.4x"], "line_test-v25.6.4"),
        ("a.b", ["aXb-v25.6.1"], "a.b-v25.6.0"),
        ("a.b", ["a.b-v25.6.1"], "a.b-v25.6.2"),
        ("line_test", [], "line_test-v25.6.0"),
    ],
    ids=["highest-plus-one", "others-ignored", "numeric-max", "line-end", "escaped", "dotted", "empty"],
)
def test_numbering_from_listed_tags(server, june_2025, name, tags, expected):
    add_tags(server, *tags)
    assert relquin.get_next_version(name) == expected
    [request] = server.requests
    assert (request.method, request.path, request.query) == ("GET", LIST_PATH, {})
    assert request.headers["Authorization"] == f"Bearer {server.token}"


@pytest.mark.parametrize(
    "moment, expected",
    [((2030, 1, 15), "tool-v30.1.3"), ((2105, 1, 15), "tool-v5.1.3"), ((2009, 12, 1), "tool-v9.12.3")],
)
def test_year_and_month_unpadded(server, monkeypatch, moment, expected):
    monkeypatch.setattr(relquin, "datetime", FrozenClock(*moment))
    add_tags(server, expected[:-1] + "2")
    assert relquin.get_next_version(tar_base_name="tool") == expected


def test_highest_tag_beyond_the_first_page(server, june_2025):
    add_tags(server, "tool-v25.6.41", *(f"other-v25.6.{n}" for n in range(44)))
    assert relquin.get_next_version("tool") == "tool-v25.6.42"
    assert [r.query for r in server.requests] == [{}, {"page": "2", "limit": "30"}]
    assert {r.headers["Authorization"] for r in server.requests} == {f"Bearer {server.token}"}


def test_without_total_count_one_request(server, june_2025):
    server.send_total_count = False
    add_tags(server, "tool-v25.6.41", *(f"other-v25.6.{n}" for n in range(44)))
    assert relquin.get_next_version("tool") == "tool-v25.6.0"
    assert len(server.requests) == 1


@pytest.mark.parametrize(
    "claimed, queries",
    [
        ("100", [{}, {"page": "2", "limit": "30"}, {"page": "3", "limit": "30"}]),
        ("-5", [{}]),
        ("4e1", [{}]),
        ("", [{}]),
    ],
    ids=["stops-at-empty-page", "negative", "not-digits", "empty"],
)
def test_total_count_header_rules(server, june_2025, wire, claimed, queries):
    add_tags(server, "tool-v25.6.7", *(f"other-v25.6.{n}" for n in range(34)))
    wire.on_reply = lambda reply: reply.headers.__setitem__("X-Total-Count", claimed)
    assert relquin.get_next_version("tool") == ("tool-v25.6.8" if len(queries) > 1 else "tool-v25.6.0")
    assert [r.query for r in server.requests] == queries
    assert wire.timeouts() == [10] * len(queries)


def test_page_count_is_bounded(monkeypatch, june_2025):
    """A server that claims ever more releases is asked 1000 times in all."""
    calls = []

    class EndlessReply:
        status_code = 200
        headers = {"X-Total-Count": "9" * 30}

        raw = StreamedBody(b"")

        def json(self):
            return [{"tag_name": f"tool-v25.6.{len(calls)}"}]

    def get(url, *args, **kwargs):
        calls.append(url)
        return EndlessReply()

    monkeypatch.setenv("RELQUIN_TOKEN", "token")
    monkeypatch.setattr(relquin, "requests", types.SimpleNamespace(get=get))
    assert relquin.get_next_version("tool") == "tool-v25.6.1001"
    assert len(calls) == 1000
    assert calls[1].endswith("/releases?page=2&limit=1") and calls[-1].endswith("?page=1000&limit=1")


@pytest.mark.parametrize("token", [None, ""], ids=["unset", "empty"])
def test_no_token_no_request(server, june_2025, monkeypatch, token):
    add_tags(server, "tool-v25.6.4")
    if token is None:
        monkeypatch.delenv("RELQUIN_TOKEN")
    else:
        monkeypatch.setenv("RELQUIN_TOKEN", token)
    assert relquin.get_next_version("tool") == "tool-v25.6.0"
    assert server.requests == []


def test_no_token_still_reads_the_address(june_2025, monkeypatch):
    monkeypatch.delenv("RELQUIN_TOKEN", raising=False)
    monkeypatch.setattr(relquin, "vars", types.SimpleNamespace())
    with pytest.raises(AttributeError, match="RELQUIN_URL"):
        relquin.get_next_version("tool")


# Error statuses, bodies that are not JSON, time-outs, refused and cut
# connections: tests/test_server_faults.py.
@pytest.mark.parametrize(
    "fault",
    [
        {"status": 201},
        {"body": b'[{"tag_name": "tool-v25.6.4"}, {"tag_name": null}]'},
        {"body": b'[{"tag_name": "tool-v25.6.4"}, ["tool-v25.6.5"]]'},
    ],
    ids=["201", "tag-not-text", "entry-not-object"],
)
def test_fallback_on_failed_list(server, june_2025, fault):
    add_tags(server, "tool-v25.6.4")
    server.fail("list", **fault)
    assert relquin.get_next_version("tool") == "tool-v25.6.0"
    assert len(server.requests) == 1


@pytest.mark.parametrize(
    "fault", [{"status": 500}, {"body": b"not json"}, {"body": b'{"page": 2}'}], ids=["500", "bad-json", "not-list"]
)
def test_fallback_on_failed_later_page(server, june_2025, wire, fault):
    add_tags(server, "tool-v25.6.41", *(f"other-v25.6.{n}" for n in range(44)))
    wire.on_reply = lambda reply: server.fail("list", times=1, **fault)
    assert relquin.get_next_version("tool") == "tool-v25.6.0"
    assert [r.query for r in server.requests] == [{}, {"page": "2", "limit": "30"}]


def test_interrupt_passes(june_2025, monkeypatch):
    def get(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setenv("RELQUIN_TOKEN", "token")
    monkeypatch.setattr(relquin, "requests", types.SimpleNamespace(get=get))
    with pytest.raises(KeyboardInterrupt):
        relquin.get_next_version("tool")


def test_settings_found_at_each_call(june_2025, wire, monkeypatch):
    """Address, repository and token come from the module's names at the call."""
    from release_server import ReleaseServer

    monkeypatch.setenv("RELQUIN_TOKEN", "team-token")
    with ReleaseServer(token="team-token", repo="team/tools") as team:
        team.add_release("tool-v25.6.2")
        monkeypatch.setattr(relquin, "vars", types.SimpleNamespace(RELQUIN_URL=team.url + "/"))
        monkeypatch.setattr(relquin, "RELQUIN_RELEASE_REPO", "team/tools")
        relquin.get_next_version("tool")
        monkeypatch.setattr(relquin, "vars", types.SimpleNamespace(RELQUIN_URL=team.url))
        assert relquin.get_next_version("tool") == "tool-v25.6.3"
        assert wire.urls() == [
            team.url + "//api/v1/repos/team/tools/releases",
            team.url + "/api/v1/repos/team/tools/releases",
        ]
