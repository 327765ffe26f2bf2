// The names the library interns, once per module object (names[kUrlKey]).
// One list, known at compile time; common/name_table.hpp says how the ids
// and the texts are held together.
#pragma once

#include <array>
#include <cstddef>

#include "common/name_table.hpp"

namespace morvath::relquin {

namespace names {

enum Id : std::size_t {
  // Git repository discovery.
  kUrlKey,
  // Version stamp reading.
  kFolderLabel,
  // Release listing.
  kTotalCountHeader,
  kCount  // not a name: the length of the list
};

}  // namespace names

struct NameList {
  using Id = names::Id;
  static constexpr std::size_t kCount = names::kCount;
  static constexpr std::array<NameEntry<Id>, kCount> kEntries{{
      {names::kUrlKey, "url ="},
      {names::kFolderLabel, "Folder:"},
      {names::kTotalCountHeader, "X-Total-Count"},
  }};
};

// The interned names of one module object (its module state).
using Names = NameTable<NameList>;

}  // namespace morvath::relquin
