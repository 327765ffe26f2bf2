#include "relquin/forge/release_publishing.hpp"

#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/bounded_exchange.hpp"
#include "relquin/forge/server_settings.hpp"
#include "relquin/forge/shown_address.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/host_files.hpp"

namespace morvath::relquin {

namespace {

constexpr Py_ssize_t kShortestToken = 8;

// 1 for a token that may be sent: set, not empty, at least 8 characters
// long, fit for a header; 0 otherwise; -1 on error.
int token_usable(Handle token) {
  const int present = PyObject_IsTrue(token.ptr());
  if (present <= 0) {
    return present;  // unset or empty, or an error
  }
  const int well_formed = token_well_formed(token);
  if (well_formed <= 0) {
    return well_formed;  // not for a header, or an error
  }
  const Py_ssize_t length = PyObject_Length(token.ptr());
  if (length < 0) {
    return -1;
  }
  return length >= kShortestToken ? 1 : 0;
}

// {"tag_name": tag_name, "name": title, "draft": False, "prerelease": False}
Object release_body(Handle tag_name, Handle title) {
  Object body = Object::steal(PyDict_New());
  if (!body || setitem(body, "tag_name", tag_name) < 0 || setitem(body, "name", title) < 0 ||
      setitem(body, "draft", Py_False) < 0 || setitem(body, "prerelease", Py_False) < 0) {
    return {};
  }
  return body;
}

// requests.post(url, headers=..., json=body, timeout=10, stream=True); the
// status is checked and the reply's JSON returned. The whole exchange is
// bounded by kCreateLimit (bounded_exchange.hpp).
Object create_release(Handle module, Handle token, Handle tag_name, Handle title) {
  Object url = release_list_url(module);
  Object headers = url ? bearer_headers(token) : Object();
  if (!headers || setitem(headers, "Content-Type", text("application/json")) < 0) {
    return {};
  }
  Object body = release_body(tag_name, title);
  Object timeout = body ? integer(kCreateLimit.seconds) : Object();
  if (!timeout) {
    return {};
  }
  BoundedExchange creation(kCreateLimit);
  Object response = creation.send(
      module, "post", url,
      {{"headers", headers}, {"json", body}, {"timeout", timeout}, {"stream", Py_True}});
  // The body is read before the status is judged, so that an error reply
  // is taken whole and the connection ends cleanly.
  if (!response || !read_reply_content(module, response, url, creation.bounds()) ||
      raise_for_status(response) < 0) {
    return {};
  }
  return call_method(response, "json");
}

// The release's asset endpoint for the archive: the release list address +
// "/" + str(id) + "/assets?name=" + the archive's base name, percent-encoded
// (urllib.parse.quote with nothing safe), so that the server stores the
// asset under exactly that name whatever "+", "#", "&" or "%" it holds.
Object upload_url(Handle module, Handle release, Handle tarball_path) {
  Object release_id = call_method(release, "get", {text("id")});
  Object releases_url = release_id ? release_list_url(module) : Object();
  Object file_name = releases_url ? str(path_basename(module, tarball_path)) : Object();
  Object parsing = file_name ? import_module("urllib.parse") : Object();
  Object quote = parsing ? getattr(parsing, "quote") : Object();
  Object encoded = quote ? call(quote, {file_name}, {{"safe", text("")}}) : Object();
  if (!encoded) {
    return {};
  }
  return Object::steal(PyUnicode_FromFormat("%U/%S/assets?name=%S", releases_url.ptr(),
                                            release_id.ptr(), encoded.ptr()));
}

// requests.post(url, headers={"Authorization": ...}, files={"attachment": file},
// timeout=60, stream=True): the HTTP client sets the multipart content type
// itself. The whole exchange, the archive's sending included, is bounded by
// kUploadLimit; the reply is read to its end within its byte limit and not
// used.
int send_archive(Handle module, Handle token, Handle url, Handle file) {
  Object files = Object::steal(PyDict_New());
  if (!files || setitem(files, "attachment", file) < 0) {
    return -1;
  }
  Object headers = bearer_headers(token);
  Object timeout = headers ? integer(kUploadLimit.seconds) : Object();
  if (!timeout) {
    return -1;
  }
  BoundedExchange upload(kUploadLimit);
  Object response = upload.send(
      module, "post", url,
      {{"headers", headers}, {"files", files}, {"timeout", timeout}, {"stream", Py_True}});
  if (!response || !read_reply_content(module, response, url, upload.bounds()) ||
      raise_for_status(response) < 0) {
    return -1;
  }
  return 0;
}

// Uploads the archive as the release's asset; the archive is closed on
// every path.
int upload_archive(Handle module, Handle token, Handle release, Handle tarball_path) {
  Object url = upload_url(module, release, tarball_path);
  Object file = url ? open_file(module, tarball_path, "rb") : Object();
  Object sent = using_file(file, [&](Handle opened) {
    return send_archive(module, token, url, opened) < 0 ? Object() : none();
  });
  return sent ? 0 : -1;
}

Object create_relquin_release(Handle module, Handle tag_name, Handle title, Handle tarball_path) {
  Object token = read_raw_token(module);
  const int usable = token ? token_usable(token) : -1;
  if (usable < 0) {
    return {};
  }
  if (usable == 0) {
    // A replaced sys.exit that returns still sends nothing.
    return refuse_command(module, text(kTokenHelp));
  }
  Object release = create_release(module, token, tag_name, title);
  if (!release || upload_archive(module, token, release, tarball_path) < 0) {
    return {};
  }
  return release;
}

constexpr FunctionParameters kParameters{
    "create_relquin_release", {"tag_name", "title", "tarball_path"}, 3};

}  // namespace

PyMethodDef kCreateRelquinRelease = module_function<kParameters, create_relquin_release>(
    "create_relquin_release($module, tag_name, title, tarball_path)\n--\n\n");

}  // namespace morvath::relquin
