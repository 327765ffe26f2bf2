#include "caddor/report/result_upload.hpp"

#include <utility>

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/exception.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// util.add_test_data(sernum=record["case_id"], duttype=record["duttype"],
// area=record["area"], result=verdict), as one guarded step: an ordinary
// error is printed and the upload passed over.
int upload_record(Handle module, const Names& names, Handle record, Handle verdict) {
  Object add_test_data = lookup_attr(module, names[kUtil], names[kAddTestData]);
  Object sernum = add_test_data ? getitem(record, names[kCaseId]) : Object();
  Object duttype = sernum ? getitem(record, names[kDuttype]) : Object();
  Object area = duttype ? getitem(record, names[kArea]) : Object();
  if (area) {
    Object uploaded =
        call(add_test_data, {},
             {{"sernum", sernum}, {"duttype", duttype}, {"area", area}, {"result", verdict}});
    if (uploaded) {
      return 0;
    }
  }
  if (!ordinary_error_pending()) {
    return -1;
  }
  Object error = take_exception();
  Object message =
      Object::steal(PyUnicode_FromFormat("error: add test data failed: %S", error.ptr()));
  return message && call_global(module, "print", {message}) ? 0 : -1;
}

// The plain walk: every record of the list, for one case, compared with !=.
int upload_by_walk(Handle module, const Names& names, Handle test_case_info, Handle name,
                   Handle verdict) {
  Object iterator = Object::steal(PyObject_GetIter(test_case_info.ptr()));
  if (!iterator) {
    return -1;
  }
  while (Object record = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object case_name = getitem(record, names[kCaseName]);
    Object differs = case_name
                         ? Object::steal(PyObject_RichCompare(case_name.ptr(), name.ptr(), Py_NE))
                         : Object();
    const int skip = truth(differs);
    if (skip < 0 || (skip == 0 && upload_record(module, names, record, verdict) < 0)) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

// Adds a record to the index: the record itself under its case name, or a
// list of the records once the name repeats (records are never lists).
int add_to_index(Handle index, Handle case_name, Handle record) {
  PyObject* same_name = PyDict_GetItemWithError(index.ptr(), case_name.ptr());
  if (same_name == nullptr) {
    return PyErr_Occurred() != nullptr ? -1
                                       : PyDict_SetItem(index.ptr(), case_name.ptr(), record.ptr());
  }
  if (PyList_CheckExact(same_name)) {
    return PyList_Append(same_name, record.ptr());
  }
  Object records = Object::steal(Py_BuildValue("[OO]", same_name, record.ptr()));
  return records ? PyDict_SetItem(index.ptr(), case_name.ptr(), records.ptr()) : -1;
}

// *index = {case_name: record, or [records in list order]}: kFound when
// the walk's comparisons are those of exact strings and reading the records
// runs no code, that is for a list or tuple of exact dicts whose every
// case_name is an exact str. Otherwise kAbsent, and the plain walk decides
// (and raises where it should).
Lookup index_by_case_name(const Names& names, Handle test_case_info, Object* index) {
  if (!PyList_CheckExact(test_case_info.ptr()) && !PyTuple_CheckExact(test_case_info.ptr())) {
    return Lookup::kAbsent;
  }
  Handle key = names[kCaseName];
  Object records_by_name = Object::steal(PyDict_New());
  if (!records_by_name) {
    return Lookup::kError;
  }
  for (Py_ssize_t position = 0; position < PySequence_Fast_GET_SIZE(test_case_info.ptr());
       ++position) {
    Object record = Object::borrow(PySequence_Fast_GET_ITEM(test_case_info.ptr(), position));
    if (!PyDict_CheckExact(record.ptr())) {
      return Lookup::kAbsent;
    }
    Object case_name = Object::borrow(PyDict_GetItemWithError(record.ptr(), key.ptr()));
    if (!case_name || !PyUnicode_CheckExact(case_name.ptr())) {
      // A stored key with an equality of its own may have raised; the walk
      // meets that again where it should.
      if (PyErr_Occurred() == nullptr) {
        return Lookup::kAbsent;
      }
      if (!ordinary_error_pending()) {
        return Lookup::kError;
      }
      PyErr_Clear();
      return Lookup::kAbsent;
    }
    if (add_to_index(records_by_name, case_name, record) < 0) {
      return Lookup::kError;
    }
  }
  *index = std::move(records_by_name);
  return Lookup::kFound;
}

int upload_indexed(Handle module, const Names& names, Handle index, Handle name, Handle verdict) {
  Object records = Object::borrow(PyDict_GetItemWithError(index.ptr(), name.ptr()));
  if (!records) {
    return PyErr_Occurred() != nullptr ? -1 : 0;
  }
  if (!PyList_CheckExact(records.ptr())) {
    return upload_record(module, names, records, verdict);
  }
  for (Py_ssize_t position = 0; position < PyList_GET_SIZE(records.ptr()); ++position) {
    if (upload_record(module, names, PyList_GET_ITEM(records.ptr(), position), verdict) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int upload_results(Handle module, const Names& names, Handle case_result, Handle test_case_info) {
  Object index;
  const Lookup indexed = index_by_case_name(names, test_case_info, &index);
  if (indexed == Lookup::kError) {
    return -1;
  }
  Py_ssize_t position = 0;
  PyObject* name = nullptr;
  PyObject* verdict = nullptr;
  // case_result is this call's own dict: nothing the uploads run can change it.
  while (PyDict_Next(case_result.ptr(), &position, &name, &verdict)) {
    const int done = indexed == Lookup::kFound
                         ? upload_indexed(module, names, index, name, verdict)
                         : upload_by_walk(module, names, test_case_info, name, verdict);
    if (done < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace morvath::caddor
