"""Replies of a misbehaving release server: a body or a whole reply, head
included, dripped one byte at a time, an endless chunked body, a list past
its size limit over one page or many, a download longer than the asset's
listed size. Each call runs in a forked child
bounded in time and memory, so that a call that hangs or grows fails the
test instead of the machine."""

import json
import os
import resource
import signal
import time
import traceback
import uuid

import pytest
from archives import old_folder, package, tree
from other_user import run_forked

from morvath.service import relquin

CHILD_SECONDS = 40  # far past every time-out under test, far short of a hang
CHILD_MEMORY = 1 << 30  # address space a child may add to what it has
PAGE_LIMIT = 16 << 20


def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize")


def bounded_call(function, *args, seconds=CHILD_SECONDS, memory=CHILD_MEMORY):
    """function(*args) in a forked child limited to `seconds` and `memory`
    more address space; returns "value" (repr), "error" (type name, text)
    or "killed"."""
    def bounded_in_child():
        limit = address_space() + memory
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        signal.alarm(seconds)
        try:
            return {"value": repr(function(*args))}
        except BaseException as error:  # noqa: BLE001 - reported to the parent
            return {"error": (type(error).__name__, str(error)), "mro": [
                f"{kind.__module__}.{kind.__qualname__}" for kind in type(error).__mro__],
                "traceback": traceback.format_exc()}

    outcome, status = run_forked(bounded_in_child)
    return {"killed": status} if outcome is None else outcome


def timed_out(outcome):
    """The client's own time-out error, as requests raises it."""
    assert "error" in outcome, outcome
    return "requests.exceptions.ReadTimeout" in outcome["mro"] and (
        "requests.exceptions.Timeout" in outcome["mro"])


@pytest.fixture
def published(server):
    name = "br" + uuid.uuid4().hex[:10]
    tag = f"{name}-v25.6.1"
    archive = package(name, {"new.py": b"new"})
    server.add_release(tag, assets={f"{tag}.tar.gz": archive})
    yield name, tag
    path = f"/tmp/{tag}.tar.gz"
    if os.path.lexists(path):
        os.remove(path)


@pytest.mark.parametrize("call", [
    lambda name, tag: relquin.get_versions(name),
    lambda name, tag: relquin.download_tar(name, tag),
], ids=["get_versions", "download_tar"])
def test_dripped_release_list_ends_with_a_time_out(server, published, call):
    server.fail("list", drip=2)

    outcome = bounded_call(call, *published)

    assert timed_out(outcome), outcome
    assert "10 seconds" in outcome["error"][1]


def test_dripped_release_list_gives_the_first_tag(server, published, june_2025):
    name, _ = published
    server.fail("list", drip=2)

    assert bounded_call(relquin.get_next_version, name) == {"value": repr(f"{name}-v25.6.0")}


def test_dripped_release_creation_ends_with_a_time_out(server, tmp_path):
    archive = tmp_path / "tool-v25.6.1.tar.gz"
    archive.write_bytes(b"archive")
    server.fail("create", drip=2)

    outcome = bounded_call(relquin.create_relquin_release, "tool-v25.6.1", "Release", str(archive))

    assert timed_out(outcome), outcome
    assert server.requests_to("upload") == []


def test_endless_release_list_is_refused_at_the_page_limit(server, published):
    name, _ = published
    server.fail("list", endless=True)

    outcome = bounded_call(relquin.get_versions, name)

    assert outcome.get("error", ("",))[0] == "ValueError", outcome
    assert "16 MiB" in outcome["error"][1]


@pytest.mark.parametrize("extra", [1, PAGE_LIMIT])
def test_list_page_past_the_limit_is_refused(server, published, extra):
    name, tag = published
    page = json.dumps(server.listed()).encode()
    server.fail("list", body=page[:-1] + b" " * (PAGE_LIMIT - len(page) + extra) + b"]")

    with pytest.raises(ValueError, match="16 MiB"):
        relquin.get_versions(name)


def test_list_page_at_the_limit_is_read(server, published):
    name, tag = published
    page = json.dumps(server.listed()).encode()
    server.fail("list", body=page[:-1] + b" " * (PAGE_LIMIT - len(page)) + b"]")

    assert relquin.get_versions(name) == [tag]


@pytest.mark.parametrize("fault", [{"endless": True}, {"body": None}], ids=["endless", "one byte over"])
def test_download_longer_than_the_listed_size_is_refused(server, published, tmp_path, fault):
    name, tag = published
    if "body" in fault:
        fault = {"body": server.asset_bytes(tag, f"{tag}.tar.gz") + b"\0"}
    root = tmp_path / "scripts"
    target = old_folder(root, name)
    before = tree(root)

    for call, args in ((relquin.download_tar, (name, tag)),
                       (relquin.download_and_extract, (f"{tag}.tar.gz", str(target)))):
        server.fail("download", **fault)
        outcome = bounded_call(call, *args)
        assert outcome.get("error", ("",))[0] == "ValueError", outcome
        assert "listed size" in outcome["error"][1]

    assert tree(root) == before
    assert not os.path.lexists(f"/tmp/{tag}.tar.gz")


def test_download_of_the_listed_size_arrives(server, published):
    name, tag = published

    assert relquin.download_tar(name, tag) == server.asset_bytes(tag, f"{tag}.tar.gz")



@pytest.mark.parametrize("listed", [2**70, 2**63, -(2**63) - 1, -(2**70)])
def test_listed_size_past_every_machine_integer_bounds_nothing(server, published, listed):
    # Too large a positive size allows any body; too large a negative one
    # is no size at all: either way the asset arrives whole.
    name, tag = published
    server.releases[0]["assets"][0]["size"] = listed  # before any request

    assert relquin.download_tar(name, tag) == server.asset_bytes(tag, f"{tag}.tar.gz")


HELD_LIMIT = 1 << 30


@pytest.mark.parametrize("listed", [None, -1, 2**70], ids=["unlisted", "negative", "huge"])
def test_endless_download_held_in_memory_stops_at_the_held_limit(server, published, listed):
    # Without a usable listed size, only the held limit keeps an endless
    # body out of memory (the child may grow by twice the limit and more).
    name, tag = published
    asset = server.releases[0]["assets"][0]
    if listed is None:
        del asset["size"]
    else:
        asset["size"] = listed
    server.fail("download", endless=True)

    outcome = bounded_call(lambda: relquin.download_tar(name, tag), memory=3 * HELD_LIMIT)

    assert outcome.get("error", ("",))[0] == "ValueError", outcome
    assert f"1 GiB ({HELD_LIMIT} bytes)" in outcome["error"][1]


# --- the whole exchange, head included -------------------------------------------------


def timed_call(function, *args, seconds=CHILD_SECONDS):
    started = time.monotonic()
    outcome = bounded_call(function, *args, seconds=seconds)
    return outcome, time.monotonic() - started


# Seconds past an exchange's limit for the child's start and end, and for
# work the deadline cannot cut short (parsing a page already read); the
# sanitizers slow that work down about fourfold.
SLACK = 8 * (4 if os.environ.get("MORVATH_SANITIZED") else 1)


@pytest.mark.parametrize("endpoint, call, seconds", [
    ("list", lambda name, tag, archive: relquin.get_versions(name), 10),
    ("create", lambda name, tag, archive: relquin.create_relquin_release(
        f"{name}-v25.6.2", "Release", archive), 10),
    ("upload", lambda name, tag, archive: relquin.create_relquin_release(
        f"{name}-v25.6.2", "Release", archive), 60),
    ("download", lambda name, tag, archive: relquin.download_tar(name, tag), 60),
], ids=["list", "create", "upload", "download"])
def test_dripped_head_ends_within_the_time_out(server, published, tmp_path, endpoint, call, seconds):
    """Status line and headers one byte every few seconds: each single wait
    is short, so only a deadline on the whole exchange ends it."""
    archive = tmp_path / "archive.tar.gz"
    archive.write_bytes(b"archive")
    server.fail(endpoint, drip_head=seconds / 3.5)

    outcome, took = timed_call(call, *published, str(archive), seconds=seconds + CHILD_SECONDS)

    assert timed_out(outcome), outcome
    assert f"{seconds} seconds" in outcome["error"][1]
    assert took < seconds + SLACK
    # Nothing is sent after the step that timed out: the upload only once, when it is that step.
    assert len(server.requests_to("upload")) == (endpoint == "upload")


def test_dripped_head_of_the_list_gives_the_first_tag_in_time(server, published, june_2025):
    name, _ = published
    server.fail("list", drip_head=3)

    outcome, took = timed_call(relquin.get_next_version, name)

    assert outcome == {"value": repr(f"{name}-v25.6.0")}
    assert took < 10 + SLACK


def test_endless_upload_reply_is_refused_at_the_reply_limit(server, tmp_path):
    archive = tmp_path / "tool-v25.6.1.tar.gz"
    archive.write_bytes(b"archive")
    server.fail("upload", endless=True)

    outcome = bounded_call(relquin.create_relquin_release, "tool-v25.6.1", "Release", str(archive))

    assert outcome.get("error", ("",))[0] == "ValueError", outcome
    assert "16 MiB" in outcome["error"][1] and "upload" in outcome["error"][1]


EMPTY_OBJECTS = b"[" + b"{}," * ((2 << 20) // 3) + b"{}]"  # a 2 MiB page of 699,051 releases


@pytest.mark.parametrize("fault, refusal", [
    ({"body": EMPTY_OBJECTS}, ("ValueError", "16 MiB")),
    ({"delay": 1.5, "body": b"[{}, {}]"}, ("ReadTimeout", "10 seconds")),
], ids=["full pages", "slow pages"])
def test_many_pages_share_one_budget(server, published, fault, refusal):
    """A server claiming a billion releases: all pages together stay within
    the listing's bytes and time, not each page on its own."""
    name, _ = published
    server.total_count = "1000000000"
    server.fail("list", **fault)

    # The sanitizers slow down parsing a page already read, which no
    # deadline cuts short.
    outcome, took = timed_call(relquin.get_versions, name, seconds=CHILD_SECONDS + SLACK)

    assert "error" in outcome, outcome
    refusals = [refusal]
    if os.environ.get("MORVATH_SANITIZED"):  # parsing is slow enough there to meet the time first
        refusals.append(("ReadTimeout", "10 seconds"))
    assert any(outcome["error"][0] == kind and text in outcome["error"][1]
               for kind, text in refusals), outcome
    assert took < 10 + SLACK
    assert len(server.requests_to("list")) <= (8 if "delay" not in fault else 7)
