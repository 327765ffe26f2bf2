// Where the compiled trampolines say they come from, and their source text
// for tracebacks.
//
// pytest drops a frame whose file name looks generated ("<...>") and then
// shows the whole unfiltered traceback; a real-looking file name keeps our
// frame and lets pytest trim its own and pluggy's. The source registered
// with linecache lets tracebacks show the line instead of "???".
#pragma once

#include <string>

#include "common/object.hpp"

namespace morvath {

// The shared object holding this code, then ":" and `qualname`:
// "/.../caddor.cpython-310-x86_64-linux-gnu.so:AutoTestPlugin.pytest_runtest_setup".
// The suffix keeps the name apart from the shared object itself, which
// inspect refuses to read source for. Falls back to "<" + module_name + ">"
// when the shared object cannot be named.
std::string code_file_name(const char* module_name, const char* qualname);

// linecache.cache[filename] = (len(source), None, lines, filename): an entry
// without a modification time, which linecache.checkcache keeps. -1 on error.
int register_source(const std::string& filename, const std::string& source);

}  // namespace morvath
