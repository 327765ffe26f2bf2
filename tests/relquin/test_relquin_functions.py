"""The release service's module-level functions: names, order, parameters."""

import inspect

from morvath.service import relquin

PUBLISHING = [
    ("get_git_remote_url", "(folder_path)"),
    ("is_git_repo", "(folder_path)"),
    ("is_git_repo_accessible", "(folder_path)"),
    ("find_git_repo", "(start_path, script_path)"),
    ("create_version_file", "(folder_path, version, created_time=None)"),
    ("get_next_version", "(tar_base_name)"),
    ("create_relquin_release", "(tag_name, title, tarball_path)"),
    ("package", "(folder_name)"),
]


def test_publishing_functions_in_order():
    names = list(vars(relquin))
    first = names.index("get_git_remote_url")
    assert names[first : first + len(PUBLISHING)] == [name for name, _ in PUBLISHING]
    assert names[:first][-1] == "RELQUIN_RELEASE_REPO"
    for name, signature in PUBLISHING:
        function = getattr(relquin, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__ is None
        assert function.__module__ == "morvath.service.relquin"


INSTALLING = [
    ("download_and_extract", "(tar_name, folder_path)"),
    ("get_versions", "(tar_base_name)"),
    ("download_tar", "(tar_base_name, version)"),
    ("update", "(folder_name)"),
]


def test_installing_functions_follow_in_order():
    names = list(vars(relquin))
    first = names.index("package") + 1
    assert names[first : first + len(INSTALLING)] == [name for name, _ in INSTALLING]
    for name, signature in INSTALLING:
        function = getattr(relquin, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__ is None
        assert function.__module__ == "morvath.service.relquin"
