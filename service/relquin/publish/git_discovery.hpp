// Whether a script folder lies in a git working tree with a remote, found
// from the file system alone: no git program runs, no network is touched.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// get_git_remote_url(folder_path): the first "url =" value of the folder's
// .git/config, or None.
extern PyMethodDef kGetGitRemoteUrl;
// is_git_repo(folder_path): whether folder_path/.git is a directory.
extern PyMethodDef kIsGitRepo;
// is_git_repo_accessible(folder_path): the remote URL when non-empty, else None.
extern PyMethodDef kIsGitRepoAccessible;
// find_git_repo(start_path, script_path): (directory, remote URL) of the
// first working tree with a remote from start_path up to script_path, else
// (None, None).
extern PyMethodDef kFindGitRepo;

}  // namespace morvath::relquin
