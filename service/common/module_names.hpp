// Module-level names, looked up when they are used.
//
// Platform code and tests replace module attributes (the job variables, the
// imported modules, the module's own functions) after import, so the C++
// code never keeps them: it finds each name in the module's namespace at the
// moment of use, and the builtins after that, as a function written in the
// module itself would.
#pragma once

#include <initializer_list>

#include "common/call.hpp"

namespace morvath {

// The value of `name` as the module's code sees it: the module's namespace,
// then the builtins; NameError when neither holds it.
Object lookup(Handle module, const char* name);
// The same for an interned key such as names[kVars].
Object lookup(Handle module, Handle key);

// lookup(module, name)(*args) and the keyword form.
Object call_global(Handle module, const char* name, std::initializer_list<Handle> args = {});
Object call_global(Handle module, const char* name, std::initializer_list<Handle> args,
                   std::initializer_list<Keyword> kwargs);

// lookup(module, object_name).attribute, e.g. ("os", "path") for os.path.
Object lookup_attr(Handle module, const char* object_name, const char* attribute);
Object lookup_attr(Handle module, Handle object_key, Handle attribute_key);

// lookup(module, object_name).function(*args), e.g. ("json", "dumps").
Object call_module_function(Handle module, const char* object_name, const char* function,
                            std::initializer_list<Handle> args = {});
Object call_module_function(Handle module, const char* object_name, const char* function,
                            std::initializer_list<Handle> args,
                            std::initializer_list<Keyword> kwargs);

// A module that no module namespace binds (their names and order are fixed),
// imported at the moment of use as an `import name` inside a function body
// would: through the host's import machinery, so sys.modules first. Every
// such module is reached this way and never kept.
Object import_module(const char* name);

// Binds `import name` into the module under `name`, which is not dotted.
// 0 on success, -1 on error.
int import_into(Handle module, const char* name);

// Binds `from package import name` into the module under `name`. A missing
// name is the ImportError the statement raises. 0 on success, -1 on error.
int import_from_into(Handle module, const char* package, const char* name);

}  // namespace morvath
