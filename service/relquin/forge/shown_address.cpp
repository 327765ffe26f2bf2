#include "relquin/forge/shown_address.hpp"

#include "common/call.hpp"
#include "common/exception.hpp"
#include "relquin/publish/remote_url_mask.hpp"

namespace morvath::relquin {

namespace {

// error.args = (text.replace(address, shown),) for an error whose one
// argument is a text: -1 with the error set when that fails.
int mask_in_error(Handle error, Handle address) {
  Object args = getattr(error, "args");
  if (!args) {
    return -1;
  }
  if (!PyTuple_Check(args.ptr()) || PyTuple_GET_SIZE(args.ptr()) != 1 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(args.ptr(), 0)) || !PyUnicode_Check(address.ptr())) {
    return 0;
  }
  Object shown = shown_address(address);
  Object masked =
      shown ? call_method(PyTuple_GET_ITEM(args.ptr(), 0), "replace", {address, shown}) : Object();
  Object masked_args = masked ? Object::steal(PyTuple_Pack(1, masked.ptr())) : Object();
  return masked_args ? setattr(error, "args", masked_args) : -1;
}

}  // namespace

Object shown_address(Handle url) {
  Object address = str(url);
  return address ? masked_remote_url(address) : Object();
}

int raise_for_status(Handle response) {
  if (call_method(response, "raise_for_status")) {
    return 0;
  }
  Object error = take_exception();
  Object address;
  const Lookup found = getattr_optional(response, "url", &address);
  if (found == Lookup::kError || (found == Lookup::kFound && mask_in_error(error, address) < 0)) {
    return -1;  // that error wins: the unmasked text is never raised
  }
  restore_exception(std::move(error));
  return -1;
}

}  // namespace morvath::relquin
