// The call helper (common/call) on both sides of its inline argument
// buffer: eight arguments fit in it, nine go to the heap, keywords count
// with the positional ones and a method call counts its self. The callee is
// a bound method, which writes its self into the free slot in front of the
// arguments, so a slot out of bounds shows under the sanitizers.
#define DOCTEST_CONFIG_IMPLEMENT
#include "common/call.hpp"

#include <doctest/doctest.h>

#include <array>
#include <string>

using morvath::call;
using morvath::call_method;
using morvath::Handle;
using morvath::Object;

namespace {

constexpr const char* kCollector = R"(
class Collector:
    def take(self, *args, **kwargs):
        return (args, kwargs)

collector = Collector()
take = collector.take
)";

// The namespace of kCollector, run once.
Object collector_namespace() {
  Object globals = Object::steal(PyDict_New());
  REQUIRE(globals);
  REQUIRE(PyDict_SetItemString(globals.ptr(), "__builtins__", PyEval_GetBuiltins()) == 0);
  Object done =
      Object::steal(PyRun_String(kCollector, Py_file_input, globals.ptr(), globals.ptr()));
  REQUIRE(done);
  return globals;
}

Handle global(Handle globals, const char* name) {
  PyObject* value = PyDict_GetItemString(globals.ptr(), name);
  REQUIRE(value != nullptr);
  return value;
}

// The integers 0 to 9, held for the whole test.
struct Numbers {
  std::array<Object, 10> held;
  Numbers() {
    for (std::size_t index = 0; index < held.size(); ++index) {
      held.at(index) = morvath::integer(static_cast<long long>(index));
    }
  }
  Handle operator[](std::size_t index) const { return held.at(index); }
};

// The text of what the collector answered, as the host shows it: a plain
// C string to compare with.
std::string shown(const Object& result) {
  REQUIRE(result);
  Object text = Object::steal(PyObject_Repr(result.ptr()));
  REQUIRE(text);
  const char* utf8 = PyUnicode_AsUTF8(text.ptr());
  REQUIRE(utf8 != nullptr);
  return utf8;
}

}  // namespace

TEST_CASE("positional arguments up to the inline bound and past it") {
  Object globals = collector_namespace();
  Handle take = global(globals, "take");
  const Numbers n;

  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7), {})");
  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7, 8), {})");
  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9]})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7, 8, 9), {})");
}

TEST_CASE("keywords share the buffer with the positional arguments") {
  Object globals = collector_namespace();
  Handle take = global(globals, "take");
  const Numbers n;

  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5]}, {{"a", n[6]}, {"b", n[7]}})) ==
        "((0, 1, 2, 3, 4, 5), {'a': 6, 'b': 7})");
  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6]}, {{"a", n[7]}, {"b", n[8]}})) ==
        "((0, 1, 2, 3, 4, 5, 6), {'a': 7, 'b': 8})");
  CHECK(shown(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]},
                   {{"a", n[9]}, {"b", n[0]}})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7, 8), {'a': 9, 'b': 0})");
}

TEST_CASE("a method call counts its self among the arguments") {
  Object globals = collector_namespace();
  Handle collector = global(globals, "collector");
  Object key = Object::steal(PyUnicode_InternFromString("take"));
  REQUIRE(key);
  const Numbers n;

  CHECK(shown(call_method(collector, key, {n[0], n[1], n[2], n[3], n[4], n[5], n[6]})) ==
        "((0, 1, 2, 3, 4, 5, 6), {})");
  CHECK(shown(call_method(collector, key, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7), {})");
  CHECK(
      shown(call_method(collector, key, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]})) ==
      "((0, 1, 2, 3, 4, 5, 6, 7, 8), {})");
  CHECK(shown(call_method(collector, "take",
                          {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]})) ==
        "((0, 1, 2, 3, 4, 5, 6, 7, 8), {})");
}

TEST_CASE("an empty argument past the inline bound is a failure already reported") {
  Object globals = collector_namespace();
  Handle take = global(globals, "take");
  const Numbers n;
  PyErr_SetString(PyExc_ValueError, "earlier");

  CHECK_FALSE(call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], Handle()}));
  CHECK_FALSE(
      call(take, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]}, {{"a", n[8]}, {"b", Handle()}}));
  // The earlier error is the one still set: nothing was called.
  CHECK(PyErr_ExceptionMatches(PyExc_ValueError) != 0);
  PyErr_Clear();
}

int main(int argc, char** argv) {
  Py_InitializeEx(0);
  doctest::Context context(argc, argv);
  const int failed = context.run();
  return Py_FinalizeEx() < 0 ? 1 : failed;
}
