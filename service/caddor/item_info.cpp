#include "caddor/item_info.hpp"

#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

const Name kAllureLabel{"allure_label"};
const Name kLabelType{"label_type"};

// The first positional argument of a marker: marker.args[0].
Object first_argument(Handle marker) {
  Object args = getattr(marker, "args");
  if (!args) {
    return {};
  }
  Object zero = integer(0);
  if (!zero) {
    return {};
  }
  return getitem(args, zero);
}

// marker.kwargs["label_type"]
Object label_type(Handle marker) {
  Object kwargs = getattr(marker, "kwargs");
  if (!kwargs) {
    return {};
  }
  Handle key = kLabelType.get();
  if (!key) {
    return {};
  }
  return getitem(kwargs, key);
}

// One "allure_label" marker into the record: allure's id label goes under
// case_id, every other label under its own label type.
int add_label(Handle record, Handle marker) {
  Object type = label_type(marker);
  if (!type) {
    return -1;
  }
  const int is_id = equal(type, "as_id");
  if (is_id < 0) {
    return -1;
  }
  Object value = first_argument(marker);
  if (!value) {
    return -1;
  }
  if (is_id != 0) {
    return setitem(record, "case_id", value);
  }
  // The label type is read again for the key.
  Object key = label_type(marker);
  if (!key) {
    return -1;
  }
  return setitem(record, key, value);
}

int add_labels(Handle record, Handle item) {
  Object markers = call_method(item, "iter_markers");
  if (!markers) {
    return -1;
  }
  Object iterator = Object::steal(PyObject_GetIter(markers.ptr()));
  if (!iterator) {
    return -1;
  }
  while (Object marker = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object name = getattr(marker, "name");
    if (!name) {
      return -1;
    }
    const int is_label = equal(name, kAllureLabel.get());
    if (is_label < 0 || (is_label != 0 && add_label(record, marker) < 0)) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

// node id -> case name: "py::" dropped, "::" and "/" turned into ".".
Object case_name_of(Handle nodeid) {
  Object name = call_method(nodeid, "replace", {text("py::"), text("")});
  if (name) {
    name = call_method(name, "replace", {text("::"), text(".")});
  }
  if (name) {
    name = call_method(name, "replace", {text("/"), text(".")});
  }
  return name;
}

// record[key] = record["case_name"].split(".")[index]
int add_name_piece(Handle record, const char* key, long long index) {
  Object case_name = getitem(record, "case_name");
  if (!case_name) {
    return -1;
  }
  Object pieces = call_method(case_name, "split", {text(".")});
  if (!pieces) {
    return -1;
  }
  Object position = integer(index);
  if (!position) {
    return -1;
  }
  Object piece = getitem(pieces, position);
  if (!piece) {
    return -1;
  }
  return setitem(record, key, piece);
}

// Everything after the node id; any failure ends it, the record keeping
// the keys set so far.
int add_details(Handle record, Handle item) {
  Object function = getattr(item, "function");
  if (!function) {
    return -1;
  }
  Object title = getattr_if_present(function, "__allure_display_name__");
  if (title ? setitem(record, "title", title) < 0 : PyErr_Occurred() != nullptr) {
    return -1;
  }
  if (add_labels(record, item) < 0) {
    return -1;
  }
  Object nodeid = getattr(item, "nodeid");
  if (!nodeid) {
    return -1;
  }
  Object case_name = case_name_of(nodeid);
  if (!case_name || setitem(record, "case_name", case_name) < 0) {
    return -1;
  }
  if (add_name_piece(record, "duttype", 1) < 0 || add_name_piece(record, "area", 2) < 0) {
    return -1;
  }
  Object pending = text("PENDING");
  return pending ? setitem(record, "result", pending) : -1;
}

}  // namespace

Object build_item_info(Handle item) {
  Object nodeid = getattr(item, "nodeid");
  if (!nodeid) {
    return {};
  }
  Object record = Object::steal(PyDict_New());
  if (!record || setitem(record, "test_case", nodeid) < 0) {
    return {};
  }
  if (add_details(record, item) < 0) {
    // Ordinary errors end the record quietly; interrupts and exit requests
    // are not ours to swallow.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      return {};
    }
    PyErr_Clear();
  }
  return record;
}

PyObject* get_item_info(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("get_item_info", nargs, 2)) {
    return nullptr;
  }
  return guarded([&] { return build_item_info(args[1]); });
}

}  // namespace morvath::caddor
