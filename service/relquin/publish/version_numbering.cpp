#include "relquin/publish/version_numbering.hpp"

#include "common/call.hpp"
#include "common/exception.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/release_list.hpp"
#include "relquin/forge/server_settings.hpp"
#include "relquin/host/local_time.hpp"

namespace morvath::relquin {

namespace {

// The parts of this month's tags that do not depend on the server, the
// year modulo 100 and the month unpadded.
struct MonthTags {
  Object prefix;  // str(tar_base_name) + "-v" + year + "." + month + "."
  Object year;    // str(now.year % 100)
  Object month;   // str(now.month)
};

int month_tags(Handle module, Handle tar_base_name, MonthTags* tags) {
  Object now = local_now(module);
  Object year = getattr(now, "year");
  Object hundred = integer(100);
  if (!year || !hundred) {
    return -1;
  }
  tags->year = str(Object::steal(PyNumber_Remainder(year.ptr(), hundred.ptr())));
  tags->month = tags->year ? str(getattr(now, "month")) : Object();
  Object name = tags->month ? str(tar_base_name) : Object();
  if (!name) {
    return -1;
  }
  tags->prefix = Object::steal(
      PyUnicode_FromFormat("%U-v%U.%U.", name.ptr(), tags->year.ptr(), tags->month.ptr()));
  return tags->prefix ? 0 : -1;
}

// "^" + re.escape(tar_base_name) + "-v" + year + "\." + month + "\.\d{1,9}$"
//
// A listed number of more than nine digits is no number of this module's
// (it counts from 0 each month): taken up, it would make every later tag
// of the package longer still, until the archive's file name is too long
// for the system and every run fails.
Object tag_pattern(Handle module, Handle tar_base_name, const MonthTags& tags) {
  Object escaped = call_module_function(module, "re", "escape", {tar_base_name});
  if (!escaped) {
    return {};
  }
  return Object::steal(PyUnicode_FromFormat(R"(^%S-v%U\.%U\.\d{1,9}$)", escaped.ptr(),
                                            tags.year.ptr(), tags.month.ptr()));
}

// int(tag.split(".")[-1])
Object sequence_number(Handle module, Handle tag) {
  Object pieces = call_method(tag, "split", {text(".")});
  Object last = getitem(pieces, integer(-1));
  return last ? call_global(module, "int", {last}) : Object();
}

// The largest sequence number among the releases' tags that match the
// pattern, None when none does.
Object highest_number(Handle module, Handle releases, Handle pattern) {
  Object iterator = Object::steal(PyObject_GetIter(releases.ptr()));
  if (!iterator) {
    return {};
  }
  Object highest = none();
  while (Object release = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object tag = call_method(release, "get", {text("tag_name"), text("")});
    Object match = tag ? call_module_function(module, "re", "match", {pattern, tag}) : Object();
    const int matched = truth(match);
    if (matched < 0) {
      return {};
    }
    if (matched == 0) {
      continue;
    }
    Object number = sequence_number(module, tag);
    if (!number) {
      return {};
    }
    const int higher =
        highest == Py_None ? 1 : PyObject_RichCompareBool(number.ptr(), highest.ptr(), Py_GT);
    if (higher < 0) {
      return {};
    }
    if (higher != 0) {
      highest = std::move(number);
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : highest;
}

// The tag after the highest one listed, or None when the list cannot be
// had or holds no tag of this month: the caller then starts at 0.
Object next_listed_tag(Handle module, Handle tar_base_name, const MonthTags& tags, Handle url,
                       Handle headers) {
  Object releases;
  const ListOutcome outcome =
      fetch_release_list(module, url, headers, StatusRule::kOnly200, &releases);
  if (outcome != ListOutcome::kListed) {
    return outcome == ListOutcome::kFailed ? Object() : none();
  }
  Object pattern = tag_pattern(module, tar_base_name, tags);
  Object highest = pattern ? highest_number(module, releases, pattern) : Object();
  if (!highest || highest == Py_None) {
    return highest;
  }
  Object one = integer(1);
  if (!one) {
    return {};
  }
  Object next = Object::steal(PyNumber_Add(highest.ptr(), one.ptr()));
  return concat(tags.prefix, str(next));
}

Object get_next_version(Handle module, Handle tar_base_name) {
  MonthTags tags;
  if (month_tags(module, tar_base_name, &tags) < 0) {
    return {};
  }
  Object base_version = concat(tags.prefix, text("0"));
  Object url = base_version ? release_list_url(module) : Object();
  Object token = url ? read_token(module) : Object();
  const int present = truth(token);
  if (present < 0) {
    return {};
  }
  if (present == 0) {
    return base_version;
  }
  Object headers = bearer_headers(token);
  if (!headers) {
    return {};
  }
  Object next = next_listed_tag(module, tar_base_name, tags, url, headers);
  if (next && next != Py_None) {
    return next;
  }
  // Whatever goes wrong while asking the server leaves the numbering at 0;
  // interrupts and exit requests still pass.
  if (!next && !ordinary_error_pending()) {
    return {};
  }
  PyErr_Clear();
  return base_version;
}

constexpr FunctionParameters kParameters{"get_next_version", {"tar_base_name"}, 1};

}  // namespace

PyMethodDef kGetNextVersion = module_function<kParameters, get_next_version>(
    "get_next_version($module, tar_base_name)\n--\n\n");

}  // namespace morvath::relquin
