// Interned text constants for names used on every call of a busy path.
//
// Each extension library lists its names once, at compile time: an enum of
// ids (its last member the count) and a table of their texts in the same
// order, which a static_assert holds together. Each module object interns
// the whole list into a NameTable of its own state when it is executed, so
// that separate module copies (re-imports, sub-interpreters) share no
// objects; code reads the interned string as names[kLog]. The table's size
// is the list's, and its index is the id type, which no plain number
// converts to: a name outside the list does not compile.
#pragma once

#include <array>
#include <cstddef>

#include "common/object.hpp"

namespace morvath {

// One name of a library's list: its id and its text.
template <typename Id>
struct NameEntry {
  Id id;
  const char* text;
};

// True when entry i carries id i and a text, for every i: the list and its
// ids agree (a short list leaves null texts at its end).
template <typename Id, std::size_t Count>
constexpr bool is_in_id_order(const std::array<NameEntry<Id>, Count>& entries) {
  std::size_t slot = 0;
  for (const NameEntry<Id>& entry : entries) {
    if (static_cast<std::size_t>(entry.id) != slot || entry.text == nullptr) {
      return false;
    }
    ++slot;
  }
  return true;
}

// The interned names of one module object, kept in its module state. The
// interpreter hands the state over zeroed, and all-null is the empty table.
// `List` names the library's list: List::Id, List::kCount, List::kEntries.
template <typename List>
class NameTable {
 public:
  using Id = typename List::Id;
  static constexpr std::size_t kCount = List::kCount;
  static_assert(kCount > 0, "a filled table is told from an empty one by its first slot");
  static_assert(is_in_id_order(List::kEntries), "the name list is out of step with its ids");

  // The interned string of `id`; only valid on a filled table. Every id is
  // below kCount (the list's static_assert), so the index needs no check
  // at run time.
  Handle operator[](Id id) const noexcept {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    return slots_[static_cast<std::size_t>(id)];
  }

  [[nodiscard]] bool filled() const noexcept { return slots_[0] != nullptr; }

  // Interns every name of the list into the empty table: 0, or -1 with the
  // error set (the table is then left empty).
  int fill() noexcept {
    auto slot = slots_.begin();
    for (const NameEntry<Id>& entry : List::kEntries) {
      *slot = PyUnicode_InternFromString(entry.text);
      if (*slot == nullptr) {
        clear();
        return -1;
      }
      ++slot;
    }
    return 0;
  }

  // The module's m_traverse part for the table.
  int visit(visitproc visit, void* arg) const noexcept {
    for (PyObject* slot : slots_) {
      Py_VISIT(slot);
    }
    return 0;
  }

  // The module's m_clear and m_free part: drops the references, leaves the
  // table empty.
  void clear() noexcept {
    for (PyObject*& slot : slots_) {
      Py_CLEAR(slot);
    }
  }

 private:
  std::array<PyObject*, kCount> slots_{};
};

// The module slots' spelling of the same.
template <typename List>
int fill_names(NameTable<List>* names) noexcept {
  return names->fill();
}
template <typename List>
int visit_names(const NameTable<List>& names, visitproc visit, void* arg) noexcept {
  return names.visit(visit, arg);
}
template <typename List>
void clear_names(NameTable<List>* names) noexcept {
  names->clear();
}

}  // namespace morvath
