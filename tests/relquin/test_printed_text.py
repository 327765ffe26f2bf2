"""What the release service prints or raises about the server is true and
safe: a password in the server address (vars.RELQUIN_URL; the HTTP client
then authenticates with it, the token as the password, say) is masked in the
"Upload to: " line and in the errors of every request, and control
characters of the server's replies are shown escaped in "Error: " lines, so
terminal escape codes cannot draw a false "Success:" line."""

import pytest
import requests
from package_fakes import make_folder
from relquin_support import published, script_folder
from release_server import DEFAULT_TOKEN

from morvath.job import vars
from morvath.service import relquin

SECRET = DEFAULT_TOKEN


def with_password(url):
    return url.replace("http://", f"http://ci:{SECRET}@")


def test_upload_line_masks_the_server_password(script_root, publishing, capsys):
    make_folder(script_root, "group/tool")
    vars.RELQUIN_URL = f"http://ci:{SECRET}@forge.example:3000"

    relquin.package("group/tool")

    out = capsys.readouterr().out
    assert out.splitlines()[-1] == (
        f"Upload to: http://ci:***@forge.example:3000/admin/release/releases/tag/{publishing.tag}")
    assert SECRET not in out


@pytest.fixture
def scripts(tmp_path):
    with script_folder(tmp_path, "pt") as folder:
        yield folder.name


@pytest.mark.parametrize("endpoint, call", [
    ("list", lambda name, archive: relquin.get_versions(name)),
    ("download", lambda name, archive: relquin.download_tar(name, f"{name}-v25.6.2")),
    ("create", lambda name, archive: relquin.create_relquin_release(f"{name}-v25.6.3", "R", archive)),
    ("upload", lambda name, archive: relquin.create_relquin_release(f"{name}-v25.6.3", "R", archive)),
])
def test_status_errors_mask_the_server_password(server, scripts, tmp_path, endpoint, call):
    published(server, scripts)
    for release in server.releases:  # the forge's own addresses as it was told them
        for asset in release["assets"]:
            asset["browser_download_url"] = with_password(asset["browser_download_url"])
    archive = tmp_path / "archive.tar.gz"
    archive.write_bytes(b"archive")
    server.fail(endpoint, status=500)
    vars.RELQUIN_URL = with_password(server.url)

    with pytest.raises(requests.HTTPError) as failed:
        call(scripts, str(archive))

    shown = str(failed.value)
    assert shown.startswith("500 Server Error: ") and "http://ci:***@127.0.0.1:" in shown
    assert SECRET not in shown + repr(failed.value)


def test_refused_reply_masks_the_server_password(server, scripts):
    server.fail("list", body=b"[" + b" " * (16 << 20) + b"]")
    vars.RELQUIN_URL = with_password(server.url)

    with pytest.raises(ValueError, match="16 MiB") as refused:
        relquin.get_versions(scripts)
    assert "http://ci:***@127.0.0.1:" in str(refused.value)
    assert SECRET not in str(refused.value)


FALSE_SUCCESS = "\x1b[1A\x1b[2K\rSuccess: Package group/tool as tool-v25.6.0.tar.gz\x9b2K\x07"


@pytest.mark.parametrize("endpoint", ["create", "upload"])
def test_error_line_shows_control_characters_escaped(server, scripts, capsys, june_2025, endpoint):
    server.fail(endpoint, status=500, reason=FALSE_SUCCESS)
    vars.RELQUIN_URL = with_password(server.url)

    with pytest.raises(SystemExit):
        relquin.package(f"group/{scripts}")

    out = capsys.readouterr().out
    *_, error = out.splitlines()
    assert error.startswith("Error: 500 Server Error: \\x1b[1A\\x1b[2K\\rSuccess: Package group/tool "
                            "as tool-v25.6.0.tar.gz\\x9b2K\\x07 for url: http://ci:***@127.0.0.1:")
    assert not any(char in out for char in "\x1b\r\x07\x9b")
    assert [line for line in out.splitlines() if line.startswith("Success")] == []
    assert SECRET not in out
