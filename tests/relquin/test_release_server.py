"""The release server test peer speaks the release API the way the tests assume."""

import pytest
import requests

from release_server import DEFAULT_TOKEN

AUTH = {"Authorization": f"Bearer {DEFAULT_TOKEN}"}


def releases_url(server):
    return f"{server.url}/api/v1/repos/{server.repo}/releases"


def create(server, tag, headers=AUTH):
    body = {"tag_name": tag, "name": f"Release {tag}", "draft": False, "prerelease": False}
    return requests.post(releases_url(server), headers=headers, json=body, timeout=5)


def upload(server, release_id, name, data, headers=AUTH):
    url = f"{releases_url(server)}/{release_id}/assets?name={name}"
    return requests.post(url, headers=headers, files={"attachment": (name, data)}, timeout=5)


def test_create_upload_list_download(release_server):
    created = create(release_server, "tool-v25.6.0")
    assert created.status_code == 201
    asset = upload(release_server, created.json()["id"], "tool-v25.6.0.tar.gz", b"archive bytes")
    assert asset.status_code == 201 and asset.json()["name"] == "tool-v25.6.0.tar.gz"
    listed = requests.get(releases_url(release_server), timeout=5)
    assert listed.headers["X-Total-Count"] == "1"
    [release] = listed.json()
    assert release["tag_name"] == "tool-v25.6.0" and release["name"] == "Release tool-v25.6.0"
    download = requests.get(release["assets"][0]["browser_download_url"], timeout=5)
    assert download.content == b"archive bytes"
    assert release_server.requests_to("upload")[0].files == {"attachment": ("tool-v25.6.0.tar.gz", b"archive bytes")}


@pytest.mark.parametrize(
    "query, tags",
    [("", [f"t{n}" for n in range(44, 14, -1)]), ("?page=2&limit=20", [f"t{n}" for n in range(24, 4, -1)]),
     ("?limit=99&page=1", [f"t{n}" for n in range(44, -6, -1) if n >= 0][:50])],
)
def test_list_is_paged_newest_first(release_server, query, tags):
    for n in range(45):
        release_server.add_release(f"t{n}")
    reply = requests.get(releases_url(release_server) + query, timeout=5)
    assert [r["tag_name"] for r in reply.json()] == tags
    assert reply.headers["X-Total-Count"] == "45"


@pytest.mark.parametrize(
    "action, status",
    [
        (lambda s: create(s, "x", headers={}), 401),
        (lambda s: create(s, "x", headers={"Authorization": "Bearer wrong"}), 401),
        (lambda s: (create(s, "dup"), create(s, "dup"))[1], 409),
        (lambda s: upload(s, 999, "a", b"a"), 404),
        (lambda s: requests.post(releases_url(s) + "/1/assets?name=a", headers=AUTH, data=b"raw", timeout=5), 400),
        (lambda s: requests.get(releases_url(s), headers={"Authorization": "Bearer wrong"}, timeout=5), 401),
    ],
    ids=["no-token", "wrong-token", "tag-exists", "unknown-release", "not-multipart", "wrong-token-read"],
)
def test_refusals(release_server, action, status):
    release_server.add_release("seed")
    assert action(release_server).status_code == status


def test_reads_can_require_the_token(release_server):
    release_server.reads_need_token = True
    assert requests.get(releases_url(release_server), timeout=5).status_code == 401
    assert requests.get(releases_url(release_server), headers=AUTH, timeout=5).status_code == 200


def test_faults(release_server):
    release_server.fail("list", status=500, times=1)
    assert requests.get(releases_url(release_server), timeout=5).status_code == 500
    assert requests.get(releases_url(release_server), timeout=5).status_code == 200
    release_server.fail("list", body=b"not json")
    with pytest.raises(ValueError):
        requests.get(releases_url(release_server), timeout=5).json()
    release_server.fail("list", delay=2)
    with pytest.raises(requests.Timeout):
        requests.get(releases_url(release_server), timeout=0.2)
    release_server.fail("list", close_mid_body=True)
    with pytest.raises(requests.RequestException):
        requests.get(releases_url(release_server), timeout=5)


def test_total_count_can_be_switched_off(release_server):
    release_server.send_total_count = False
    assert "X-Total-Count" not in requests.get(releases_url(release_server), timeout=5).headers
