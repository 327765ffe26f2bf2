#include "relquin/forge/release_list.hpp"

#include "common/module_names.hpp"
#include "relquin/forge/reply_body.hpp"
#include "relquin/module_state.hpp"

namespace morvath::relquin {

namespace {

constexpr long long kListTimeoutSeconds = 10;
constexpr Py_ssize_t kMostPages = 1000;

const Name kTotalCountHeader{"X-Total-Count"};

// The reply is read as a stream, so that the time-out bounds all of it,
// measured from the request's start, and a page's size is bounded too.
constexpr Py_ssize_t kLargestPage = Py_ssize_t{16} << 20;
constexpr const char* kLargestPageText = "16 MiB (16777216 bytes), the largest release list page";

ReplyBounds page_bounds(double started) {
  ReplyBounds bounds;
  bounds.started = started;
  bounds.whole_seconds = kListTimeoutSeconds;
  bounds.most_bytes = kLargestPage;
  bounds.limit_text = kLargestPageText;
  return bounds;
}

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
  Object raised = call_method(response, "raise_for_status");
  return raised ? ListOutcome::kListed : ListOutcome::kFailed;
}

// requests.get(url, headers=headers, timeout=10, stream=True), the status
// rule, then the body read within the page's bounds.
ListOutcome request_page(Handle module, Handle url, Handle headers, StatusRule rule,
                         Object* response) {
  const ReplyBounds bounds = page_bounds(monotonic_seconds());
  Object get = lookup_attr(module, "requests", "get");
  *response =
      call(get, {url},
           {{"headers", headers}, {"timeout", integer(kListTimeoutSeconds)}, {"stream", Py_True}});
  if (!*response || check_reply_time(module, url, bounds) < 0) {
    return ListOutcome::kFailed;
  }
  const ListOutcome outcome = apply_status_rule(*response, rule);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  return read_reply_content(module, *response, url, bounds) ? ListOutcome::kListed
                                                            : ListOutcome::kFailed;
}

// request_page, then the reply's JSON body.
ListOutcome get_page(Handle module, Handle url, Handle headers, StatusRule rule, Object* response,
                     Object* body) {
  const ListOutcome outcome = request_page(module, url, headers, rule, response);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  *body = call_method(*response, "json");
  return *body ? ListOutcome::kListed : ListOutcome::kFailed;
}

// The number of all releases as the reply's "X-Total-Count" gives it:
// kFound with *total set when the header is a text of decimal digits (a
// value past the range saturates), kAbsent when it is missing or anything
// else.
Lookup total_count(const Names& names, Handle response, Py_ssize_t* total) {
  Object headers = getattr(response, "headers");
  Object value = call_method(headers, "get", {names[kTotalCountHeader]});
  if (!value) {
    return Lookup::kError;
  }
  if (!PyUnicode_Check(value.ptr())) {
    return Lookup::kAbsent;
  }
  const Py_ssize_t length = PyUnicode_GetLength(value.ptr());
  if (length == 0) {
    return Lookup::kAbsent;
  }
  Py_ssize_t count = 0;
  for (Py_ssize_t index = 0; index < length; ++index) {
    const Py_UCS4 digit = PyUnicode_ReadChar(value.ptr(), index);
    if (digit < '0' || digit > '9') {
      return Lookup::kAbsent;
    }
    const auto step = static_cast<Py_ssize_t>(digit - '0');
    count = count > (PY_SSIZE_T_MAX - step) / 10 ? PY_SSIZE_T_MAX : count * 10 + step;
  }
  *total = count;
  return Lookup::kFound;
}

// Pages 2, 3, ... appended to a copy of the first page until `total`
// entries are held, a page is empty or the page limit is reached.
ListOutcome fetch_following_pages(Handle module, Handle url, Handle headers, StatusRule rule,
                                  Handle first_page, Py_ssize_t total, Object* releases) {
  Object gathered = Object::steal(PySequence_List(first_page.ptr()));
  if (!gathered) {
    return ListOutcome::kFailed;
  }
  const Py_ssize_t limit = PyList_GET_SIZE(first_page.ptr());
  for (Py_ssize_t page = 2; page <= kMostPages && PyList_GET_SIZE(gathered.ptr()) < total; ++page) {
    Object page_url =
        Object::steal(PyUnicode_FromFormat("%U?page=%zd&limit=%zd", url.ptr(), page, limit));
    if (!page_url) {
      return ListOutcome::kFailed;
    }
    Object response;
    Object entries;
    const ListOutcome outcome = get_page(module, page_url, headers, rule, &response, &entries);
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
  Object response;
  Object body;
  const ListOutcome outcome = get_page(module, url, headers, rule, &response, &body);
  if (outcome != ListOutcome::kListed) {
    return outcome;
  }
  if (PyList_Check(body.ptr())) {
    const Names* names = names_of(module);
    Py_ssize_t total = 0;
    const Lookup counted =
        names != nullptr ? total_count(*names, response, &total) : Lookup::kError;
    if (counted == Lookup::kError) {
      return ListOutcome::kFailed;
    }
    const Py_ssize_t held = PyList_GET_SIZE(body.ptr());
    if (counted == Lookup::kFound && held != 0 && total > held) {
      return fetch_following_pages(module, url, headers, rule, body, total, releases);
    }
  }
  *releases = std::move(body);
  return ListOutcome::kListed;
}

}  // namespace morvath::relquin
