#include "relquin/forge/release_list.hpp"

#include "common/module_names.hpp"
#include "relquin/forge/bounded_exchange.hpp"
#include "relquin/forge/shown_address.hpp"
#include "relquin/module_state.hpp"
#include "relquin/names.hpp"

namespace morvath::relquin {

namespace {

using names::kTotalCountHeader;

// The status rule on a reply: kListed when its body is to be read.
ListOutcome apply_status_rule(Handle response, StatusRule rule) {
  if (rule == StatusRule::kOnly200) {
    Object status = getattr(response, "status_code");
    const int ok = status ? equal(status, integer(200)) : -1;
    if (ok < 0) {
      return ListOutcome::kFailed;
    }
    return ok > 0 ? ListOutcome::kListed : ListOutcome::kRefused;
  }
  return raise_for_status(response) < 0 ? ListOutcome::kFailed : ListOutcome::kListed;
}

// requests.get(url, headers=headers, timeout=10, stream=True), the status
// rule, then the body read within what is left of the listing's bounds.
ListOutcome request_page(Handle module, BoundedExchange& listing, Handle url, Handle headers,
                         StatusRule rule, Object* response) {
  Object timeout = integer(kListLimit.seconds);
  if (!timeout) {
    return ListOutcome::kFailed;
  }
  *response = listing.send(module, "get", url,
                           {{"headers", headers}, {"timeout", timeout}, {"stream", Py_True}});
  if (!*response) {
    return ListOutcome::kFailed;
  }
  const ListOutcome outcome = apply_status_rule(*response, rule);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  Object content = read_reply_content(module, *response, url, listing.bounds());
  const Py_ssize_t length = content ? PyObject_Length(content.ptr()) : -1;
  if (length < 0) {
    return ListOutcome::kFailed;
  }
  listing.spend(length);
  return ListOutcome::kListed;
}

// request_page, then the reply's JSON body.
ListOutcome get_page(Handle module, BoundedExchange& listing, Handle url, Handle headers,
                     StatusRule rule, Object* response, Object* body) {
  const ListOutcome outcome = request_page(module, listing, url, headers, rule, response);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  *body = call_method(*response, "json");
  return *body ? ListOutcome::kListed : ListOutcome::kFailed;
}

// The number of all releases as the reply's "X-Total-Count" gives it, read
// as the host's int() reads a text ("+9", " 9 ", "1_000" and other digits
// than ASCII's count too): kFound with *total set (a value past the range
// saturates), kAbsent when the header is missing, no text, or a text int()
// refuses.
Lookup total_count(Handle module, const Names& names, Handle response, Py_ssize_t* total) {
  Object headers = getattr(response, "headers");
  Object value = headers ? call_method(headers, "get", {names[kTotalCountHeader]}) : Object();
  if (!value) {
    return Lookup::kError;
  }
  if (!PyUnicode_Check(value.ptr())) {
    return Lookup::kAbsent;
  }
  Object count = call_global(module, "int", {value});
  if (!count) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
      return Lookup::kError;
    }
    PyErr_Clear();
    return Lookup::kAbsent;
  }
  const Py_ssize_t saturated = PyNumber_AsSsize_t(count.ptr(), nullptr);
  if (saturated == -1 && PyErr_Occurred() != nullptr) {
    return Lookup::kError;
  }
  *total = saturated;
  return Lookup::kFound;
}

// Pages 2, 3, ... appended to a copy of the first page until `total`
// entries are held, a page is empty or the page limit is reached.
ListOutcome fetch_following_pages(Handle module, BoundedExchange& listing, Handle url,
                                  Handle headers, StatusRule rule, Handle first_page,
                                  Py_ssize_t total, Object* releases) {
  Object gathered = Object::steal(PySequence_List(first_page.ptr()));
  if (!gathered) {
    return ListOutcome::kFailed;
  }
  const Py_ssize_t limit = PyList_GET_SIZE(first_page.ptr());
  for (Py_ssize_t page = 2; page <= kMostListPages && PyList_GET_SIZE(gathered.ptr()) < total;
       ++page) {
    Object page_url =
        Object::steal(PyUnicode_FromFormat("%U?page=%zd&limit=%zd", url.ptr(), page, limit));
    if (!page_url) {
      return ListOutcome::kFailed;
    }
    Object response;
    Object entries;
    const ListOutcome outcome =
        get_page(module, listing, page_url, headers, rule, &response, &entries);
    if (outcome != ListOutcome::kListed) {
      return outcome;
    }
    if (!PyList_Check(entries.ptr())) {
      PyErr_Format(PyExc_TypeError, "release list page %zd is not a list but %.200s", page,
                   Py_TYPE(entries.ptr())->tp_name);
      return ListOutcome::kFailed;
    }
    if (PyList_GET_SIZE(entries.ptr()) == 0) {
      break;
    }
    const Py_ssize_t held = PyList_GET_SIZE(gathered.ptr());
    if (PyList_SetSlice(gathered.ptr(), held, held, entries.ptr()) < 0) {
      return ListOutcome::kFailed;
    }
  }
  *releases = std::move(gathered);
  return ListOutcome::kListed;
}

}  // namespace

ListOutcome fetch_release_list(Handle module, Handle url, Handle headers, StatusRule rule,
                               Object* releases) {
  BoundedExchange listing(kListLimit);
  Object response;
  Object body;
  const ListOutcome outcome = get_page(module, listing, url, headers, rule, &response, &body);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  if (PyList_Check(body.ptr())) {
    const Names* names = names_of(module);
    Py_ssize_t total = 0;
    const Lookup counted =
        names != nullptr ? total_count(module, *names, response, &total) : Lookup::kError;
    if (counted == Lookup::kError) {
      return ListOutcome::kFailed;
    }
    const Py_ssize_t held = PyList_GET_SIZE(body.ptr());
    if (counted == Lookup::kFound && held != 0 && total > held) {
      return fetch_following_pages(module, listing, url, headers, rule, body, total, releases);
    }
  }
  *releases = std::move(body);
  return ListOutcome::kListed;
}

}  // namespace morvath::relquin
