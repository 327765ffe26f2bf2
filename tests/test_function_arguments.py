"""Every module-level function of both modules binds its arguments as the
host's parser does for a built-in: by position or by keyword, with the
host's TypeError naming the function and the parameter. Each call here
fails while binding, so no function body runs."""

import re

import pytest

from morvath.service import caddor, relquin

# (module, name, parameters, how many of them are required)
FUNCTIONS = [
    (caddor, "collect_pytest_case", ["root_path", "py_path", "py_argv", "api_container_name"], 3),
    (caddor, "run_pytest_case", ["root_path", "test_case_info", "py_argv"], 3),
    (relquin, "get_git_remote_url", ["folder_path"], 1),
    (relquin, "is_git_repo", ["folder_path"], 1),
    (relquin, "is_git_repo_accessible", ["folder_path"], 1),
    (relquin, "find_git_repo", ["start_path", "script_path"], 2),
    (relquin, "create_version_file", ["folder_path", "version", "created_time"], 2),
    (relquin, "get_next_version", ["tar_base_name"], 1),
    (relquin, "create_relquin_release", ["tag_name", "title", "tarball_path"], 3),
    (relquin, "package", ["folder_name"], 1),
    (relquin, "download_and_extract", ["tar_name", "folder_path"], 2),
    (relquin, "get_versions", ["tar_base_name"], 1),
    (relquin, "download_tar", ["tar_base_name", "version"], 2),
    (relquin, "update", ["folder_name"], 1),
]


def arguments_wrong(name, parameters, required):
    """(positional, keyword, message) for each way a call can bind wrongly."""
    count = len(parameters)
    plural = "" if count == 1 else "s"
    for index in range(required):
        # The others by keyword: the one left out is the first found missing.
        others = {parameter: 0 for parameter in parameters[:required] if parameter != parameters[index]}
        yield ((), others,
               rf"{name}\(\) missing required argument '{parameters[index]}' \(pos {index + 1}\)")
    yield ((0,) * (count + 1), {},
           rf"{name}\(\) takes at most {count} argument{plural} \({count + 1} given\)")
    yield ((), {**dict.fromkeys(parameters, 0), "other": 0},
           rf"{name}\(\) takes at most {count} keyword argument{plural} \({count + 1} given\)")
    if count > required:
        # Only with a parameter left to fill does the parser get this far.
        yield ((0,) * required, {parameters[0]: 0},
               rf"argument for {name}\(\) given by name \('{parameters[0]}'\) and position \(1\)")
        # The wording of an unknown keyword differs between interpreters.
        yield (0,) * required, {"other": 0}, rf"'other'.*{name}\(\)|{name}\(\).*'other'"


CALLS = [
    pytest.param(module, name, positional, keyword, message, id=f"{name}-{index}")
    for module, name, parameters, required in FUNCTIONS
    for index, (positional, keyword, message) in enumerate(
        arguments_wrong(name, parameters, required))
]


@pytest.mark.parametrize("module, name, positional, keyword, message", CALLS)
def test_wrong_arguments_raise_the_hosts_type_error(module, name, positional, keyword, message):
    with pytest.raises(TypeError) as raised:
        getattr(module, name)(*positional, **keyword)
    assert re.fullmatch(message, str(raised.value))
