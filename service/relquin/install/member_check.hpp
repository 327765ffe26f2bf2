// The rules an archive member must pass before it is unpacked into a folder.
//
// A member is checked just before it is unpacked, against the disk as the
// members before it left it (path_resolution.hpp follows what is there).
// Its name is read once, by split_name, the reading the writer uses too:
// - it must not be absolute nor climb out with "..", and no ".." may climb
//   out of a symbolic link (the kernel would climb from the link's target);
//   a link elsewhere on the way is refused by the writer, which follows none;
// - a symbolic link must not point to an absolute path, nor to anything
//   outside the folder, read from the folder that holds it; a hard link
//   must not name a file outside it, and one naming a symbolic link member
//   is a second such link in its own folder, checked there as one;
// - devices, pipes and sparse files are refused.
// A refused member raises tarfile.TarError (found through the module's
// namespace) naming the member. Set-user-ID and set-group-ID bits are
// dropped from the member's mode: unpacked as root, they would hand root's
// rights to whoever runs the file.
//
// Once every member is out, the symbolic links (hard links to them too) are
// followed once more from the folder that holds them: a link unpacked later
// can change where an earlier one leads. A link that cannot be followed at
// all (it loops, or runs into a file) leads nowhere and is let through, as
// is one whose target is missing.
#pragma once

#include <string>
#include <vector>

#include "common/object.hpp"
#include "relquin/archive/path_resolution.hpp"

namespace morvath::relquin {

// Raises tarfile.TarError (found through the module's namespace) as
// "refused archive member <name>: <reason>"; returns -1.
int raise_refused_member(Handle module, Handle name, const char* reason);

class MemberCheck {
 public:
  // `folder` is the resolved (absolute, link-free) destination; `lookup`
  // reads the links below it (the disk as it is by default).
  MemberCheck(Handle module, std::string folder, LinkLookup lookup = look_up_link)
      : module_(Object::borrow(module)), folder_(std::move(folder)), lookup_(std::move(lookup)) {}

  // 0 when the tarfile member may be unpacked; -1 with TarError (or another
  // error) set otherwise.
  int check(Handle member);

  // After unpacking: 0 when every symbolic link still leads inside the
  // folder; -1 with TarError set otherwise.
  int check_links_again();

  // The archive names of the symbolic links let through, in archive order.
  [[nodiscard]] std::vector<std::string> link_names() const;

 private:
  struct CheckedLink {
    std::string parent;  // the resolved folder that holds it
    std::string last;    // its own name there
    Object name;         // the member's name, for a refusal
  };

  int refuse(Handle name, const char* reason);
  int refuse_path(Handle name, const char* what, int error_number);
  int refuse_kind(Handle member, Handle name);
  // The path below the destination of a relative name.
  [[nodiscard]] std::string below(const std::string& relative) const;
  // The member's name read once, as the writer reads it (split_name): a
  // ".." out of a symbolic link, and a file on the way, are refused.
  int read_name(Handle name, const std::string& name_bytes, const char* what,
                std::vector<std::string>* components);
  int link_target(Handle name, Handle target, std::string* target_bytes);
  int check_symbolic_link(Handle name, const std::vector<std::string>& components,
                          const std::string& target_bytes);
  int check_hard_link(Handle name, const std::vector<std::string>& components,
                      const std::string& target_bytes);
  static int drop_set_id_bits(Handle member);

  Object module_;
  std::string folder_;
  LinkLookup lookup_;
  // The symbolic links let through (hard links to them included), in
  // archive order.
  std::vector<CheckedLink> links_;
};

}  // namespace morvath::relquin
