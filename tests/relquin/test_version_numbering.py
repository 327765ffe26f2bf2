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
        # More than nine digits is no number of ours: left out, however large.
        ("line_test", ["line_test-v25.6.4", "line_test-v25.6.1234567890",
                       "line_test-v25.6." + "9" * 300], "line_test-v25.6.5"),
        ("line_test", ["line_test-v25.6.0000000007"], "line_test-v25.6.0"),
        ("line_test", ["line_test-v25.6.999999998"], "line_test-v25.6.999999999"),
    ],
    ids=["highest-plus-one", "others-ignored", "numeric-max", "line-end", "escaped", "dotted", "empty",
         "long-numbers-ignored", "ten-digits-ignored", "nine-digits-counted"],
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
        # as the host's int() reads a text
        ("+35", [{}, {"page": "2", "limit": "30"}]),
        (" 35 ", [{}, {"page": "2", "limit": "30"}]),
        ("3_5", [{}, {"page": "2", "limit": "30"}]),
        ("\u0663\u0665", [{}, {"page": "2", "limit": "30"}]),
        ("3 5", [{}]),
    ],
    ids=["stops-at-empty-page", "negative", "not-digits", "empty", "plus", "blanks", "underscore",
         "arabic-indic-digits", "inner-blank"],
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


class RecordingSocket:
    def __init__(self):
        self.timeouts = []

    def settimeout(self, seconds):
        self.timeouts.append(seconds)


class NoConnection(StreamedBody):
    """A raw body without the attribute at all."""

    def __getattribute__(self, name):
        if name == "connection":
            raise AttributeError(name)
        return super().__getattribute__(name)


class BrokenConnection(StreamedBody):
    @property
    def connection(self):
        raise RuntimeError("connection unreadable")


def with_connection(connection):
    raw = StreamedBody(b"")
    raw.connection = connection
    return raw


def next_version_over(monkeypatch, raw):
    """get_next_version with one listed tag, the reply's raw body `raw`."""

    class Reply:
        status_code = 200
        headers = {}

        def json(self):
            return [{"tag_name": "tool-v25.6.0"}]

    Reply.raw = raw
    monkeypatch.setenv("RELQUIN_TOKEN", "token")
    monkeypatch.setattr(relquin, "requests",
                        types.SimpleNamespace(get=lambda url, headers, timeout, stream: Reply()))
    return relquin.get_next_version("tool")


@pytest.mark.parametrize("make_raw, sockets", [
    (lambda socket: StreamedBody(b""), 0),
    (lambda socket: NoConnection(b""), 0),
    (lambda socket: with_connection(types.SimpleNamespace()), 0),
    (lambda socket: with_connection(types.SimpleNamespace(sock=None)), 0),
    (lambda socket: with_connection(types.SimpleNamespace(sock=socket)), 1),
], ids=["connection None", "no connection", "no sock", "sock None", "socket"])
def test_reply_socket_gets_the_time_left_where_there_is_one(monkeypatch, june_2025, make_raw,
                                                            sockets):
    """The time-out goes to raw.connection.sock where there is one; a
    missing attribute means no socket."""
    socket = RecordingSocket()
    assert next_version_over(monkeypatch, make_raw(socket)) == "tool-v25.6.1"
    assert len(socket.timeouts) == sockets
    assert all(0 < seconds <= 10 for seconds in socket.timeouts)


def test_reply_socket_lookup_error_other_than_missing_fails_the_listing(monkeypatch, june_2025):
    """Any other error of the lookup fails the listing, which the numbering
    meets by starting at 0, where no socket would have read the list."""
    assert next_version_over(monkeypatch, BrokenConnection(b"")) == "tool-v25.6.0"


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
