#include "caddor/cases/item_info.hpp"

#include <utility>

#include "caddor/module_state.hpp"
#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/exception.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// The first positional argument of a marker: marker.args[0].
Object first_argument(const Names& names, Handle marker) {
  Object args = getattr(marker, names[kArgs]);
  if (!args) {
    return {};
  }
  return Object::steal(PySequence_GetItem(args.ptr(), 0));
}

// marker.kwargs["label_type"]
Object label_type(const Names& names, Handle marker) {
  Object kwargs = getattr(marker, names[kKwargs]);
  if (!kwargs) {
    return {};
  }
  return getitem(kwargs, names[kLabelType]);
}

// One "allure_label" marker into the record: allure's id label goes under
// case_id, every other label under its own label type.
int add_label(const Names& names, Handle record, Handle marker) {
  Object type = label_type(names, marker);
  if (!type) {
    return -1;
  }
  const int is_id = equal(type, names[kAsId]);
  if (is_id < 0) {
    return -1;
  }
  Object value = first_argument(names, marker);
  if (!value) {
    return -1;
  }
  return setitem(record, is_id != 0 ? names[kCaseId] : Handle(type), value);
}

int add_labels(const Names& names, Handle record, Handle item) {
  Object markers = call_method(item, names[kIterMarkers]);
  if (!markers) {
    return -1;
  }
  Object iterator = Object::steal(PyObject_GetIter(markers.ptr()));
  if (!iterator) {
    return -1;
  }
  while (Object marker = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object name = getattr(marker, names[kName]);
    if (!name) {
      return -1;
    }
    const int is_label = equal(name, names[kAllureLabel]);
    if (is_label < 0 || (is_label != 0 && add_label(names, record, marker) < 0)) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

// node id -> case name: "py::" dropped, "::" and "/" turned into ".".
Object case_name_of(const Names& names, Handle nodeid) {
  Object name = call_method(nodeid, names[kReplace], {names[kPyColons], names[kEmpty]});
  if (name) {
    name = call_method(name, names[kReplace], {names[kColons], names[kDot]});
  }
  if (name) {
    name = call_method(name, names[kReplace], {names[kSlash], names[kDot]});
  }
  return name;
}

// record["duttype"] and record["area"]: the second and third pieces of
// the case name split at "."; the case name is split once for both.
int add_name_pieces(const Names& names, Handle record, Handle case_name) {
  Object pieces = call_method(case_name, names[kSplit], {names[kDot]});
  if (!pieces) {
    return -1;
  }
  for (const auto& [key, index] : {std::pair{kDuttype, 1}, std::pair{kArea, 2}}) {
    Object piece = Object::steal(PySequence_GetItem(pieces.ptr(), index));
    if (!piece || setitem(record, names[key], piece) < 0) {
      return -1;
    }
  }
  return 0;
}

// Everything after the node id; any failure ends it, the record keeping
// the keys set so far.
int add_details(const Names& names, Handle record, Handle item, Handle nodeid) {
  Object function = getattr(item, names[kFunction]);
  if (!function) {
    return -1;
  }
  Object title = getattr(function, names[kDisplayName]);
  if (!title && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();  // no allure title: the attribute-presence test is false
  }
  if (title ? setitem(record, names[kTitle], title) < 0 : PyErr_Occurred() != nullptr) {
    return -1;
  }
  if (add_labels(names, record, item) < 0) {
    return -1;
  }
  Object case_name = case_name_of(names, nodeid);
  if (!case_name || setitem(record, names[kCaseName], case_name) < 0 ||
      add_name_pieces(names, record, case_name) < 0) {
    return -1;
  }
  return setitem(record, names[kResult], names[kPending]);
}

}  // namespace

Object build_item_info(const Names& names, Handle item) {
  Object nodeid = getattr(item, names[kNodeid]);
  if (!nodeid) {
    return {};
  }
  Object record = Object::steal(PyDict_New());
  if (!record || setitem(record, names[kTestCase], nodeid) < 0) {
    return {};
  }
  // The node id read first serves the case name too.
  if (add_details(names, record, item, nodeid) < 0) {
    // Ordinary errors end the record quietly; interrupts and exit requests
    // are not ours to swallow.
    if (!ordinary_error_pending()) {
      return {};
    }
    PyErr_Clear();
  }
  return record;
}

PyObject* get_item_info(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("get_item_info", nargs, 2)) {
    return nullptr;
  }
  const ModuleState* state = state_of(module);
  if (state == nullptr) {
    return nullptr;
  }
  return guarded([&] { return build_item_info(state->names, args[1]); });
}

}  // namespace morvath::caddor
