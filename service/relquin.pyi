# Types of the release service module. Release objects are the server's
# JSON objects as the HTTP client decodes them.
from typing import Any

RELQUIN_RELEASE_REPO: str

def get_git_remote_url(folder_path: str) -> str | None:
    """Returns the first remote URL in ``<folder_path>/.git/config`` (maybe
    empty), or None when there is no such file or no remote. An unreadable
    configuration file raises OSError or UnicodeDecodeError."""

def is_git_repo(folder_path: str) -> bool:
    """Returns True when ``<folder_path>/.git`` is a folder."""

def is_git_repo_accessible(folder_path: str) -> str | None:
    """Returns the folder's remote URL when it names a non-empty one, else
    None. The remote is not contacted."""

def find_git_repo(start_path: str, script_path: str) -> tuple[str, str] | tuple[None, None]:
    """Walks up from ``start_path`` to ``script_path`` (or to "/") and returns
    (folder, remote URL) for the first git working tree with a remote, or
    (None, None)."""

def create_version_file(folder_path: str, version: str, created_time: str | None = None) -> str:
    """Writes ``<folder_path>/version.txt`` (Folder, Version, Created Time,
    Packaged By) and returns its path. File errors pass out; a symbolic link
    at that path raises OSError and is left as it is."""

def get_next_version(tar_base_name: str) -> str:
    """Returns the next tag ``<name>-v<yy>.<m>.<n>`` of this month, one above
    the largest listed on the server. Without a token, or when the server
    cannot be reached or answers badly, it quietly returns the ".0" tag; a
    ``RELQUIN_TOKEN`` that is not printable ASCII raises ValueError."""

def create_relquin_release(tag_name: str, title: str, tarball_path: str) -> dict[str, Any]:
    """Creates a release with this tag and title on the release server and
    uploads the archive as its asset; returns the release object. Without a
    usable ``RELQUIN_TOKEN`` it prints the token help text and exits with
    status 1; HTTP, JSON and file errors pass out."""

def package(folder_name: str) -> None:
    """Stamps ``<SCRIPT_PATH>/<folder_name>`` with version.txt, packs it and
    publishes it as the package's next release, printing one line per stage.
    A missing folder, no git working tree with a remote, or a failed
    publication prints one line and exits with status 1; without a usable
    token it prints the help text and exits with status 1."""

def download_and_extract(tar_name: str, folder_path: str) -> None:
    """Downloads the asset named ``tar_name`` and puts the archive's content
    in place of ``folder_path``. Exits with status 1 after printing "Asset
    ... not found in release repo" when no release holds it; an asset
    address off the release server's origin raises ValueError before any
    request; HTTP errors, tarfile.TarError for a refused member and file
    errors pass out."""

def get_versions(tar_base_name: str) -> list[str]:
    """Returns the first three tags of the package in the server's order
    (maybe none). HTTP and JSON errors pass out."""

def download_tar(tar_base_name: str, version: str) -> bytes | None:
    """Returns the archive of one version as bytes, or None when no release
    of that tag has a fitting asset. An asset address off the release
    server's origin raises ValueError before any request; HTTP and JSON
    errors pass out."""

def update(folder_name: str) -> None:
    """Offers the package's listed versions, reads the choice from standard
    input (Enter takes the first) and replaces the folder that the release's
    version.txt names below the script root. A refusal prints one line and
    exits with status 1; end of input raises EOFError, HTTP and archive
    errors pass out."""
