// Unpacking a gzip tar archive into a folder held open as a descriptor.
//
//     archive = tarfile.open(archive_path, "r:gz")
//     for member in archive: <check member>, <write member beneath folder>
//     archive.close()
//
// Each member is checked just before it is written (member_check.hpp),
// against the folder as the members before it left it, read through the
// descriptor; the first refused member (tarfile.TarError) stops the
// unpacking before anything after it is written. Members are written by the
// confined writer (confined_writer.hpp, member_streaming.hpp): nothing
// outside the folder can be created or changed, whatever the members' links
// or a rename of the folder while it is being filled. Ownership recorded in
// the archive is not applied.
//
// The archive is read to its end: tarfile stops quietly at a header it
// cannot read once a member was read, so the block where it stopped must be
// the end marker (all zeros) or the end of the data, else tarfile.ReadError;
// the rest of the stream is read too, so the gzip reader checks its check
// value and length and raises its own error for a damaged one.
#pragma once

#include <string>
#include <vector>

#include "common/object.hpp"

namespace morvath::relquin {

// 0 on success; -1 with the error set. `destination` must exist. The
// archive names of the symbolic links unpacked go to *links when given.
int extract_archive_safely(Handle module, Handle archive_path, Handle destination,
                           std::vector<std::string>* links = nullptr);

// The same into the folder open as `folder` (a descriptor); `folder_text`
// is its absolute, link-free path when it was opened, under which the
// member check reports where paths lead.
int extract_archive_into(Handle module, Handle archive_path, int folder,
                         const std::string& folder_text, std::vector<std::string>* links);

}  // namespace morvath::relquin
