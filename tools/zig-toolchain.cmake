# CMake toolchain of the portable wheels (tools/build-wheel): zig's C++
# compiler for an old glibc, with zlib's headers from a folder of their own.
# The host's /usr/include must stay off the search path: its glibc headers
# are newer than the target's, and zig's libc++ headers must come first.
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig-c++")

# Set by tools/build-wheel: the folder with copies of zlib.h and zconf.h.
set(ZLIB_INCLUDE_DIR "$ENV{MORVATH_ZLIB_INCLUDE}" CACHE PATH "zlib headers only")
# The shared libz of the host is linked by its soname (libz.so.1), which
# every manylinux system has; its own symbol needs are resolved at run time.
set(ZLIB_LIBRARY "$ENV{MORVATH_ZLIB_LIBRARY}" CACHE FILEPATH "shared libz")
# Set by tools/build-wheel: a folder with the interpreter's platform
# pyconfig.h where its distribution keeps that apart (Debian's multiarch
# folder), or an empty one.
set(CMAKE_CXX_FLAGS_INIT "-isystem $ENV{MORVATH_PYTHON_PLATFORM_INCLUDE}")
