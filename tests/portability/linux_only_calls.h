#pragma once
// Forced ahead of each POSIX platform source by the portability check in
// tests/CMakeLists.txt. The system headers are read first; then the calls
// that Linux offers and macOS lacks are poisoned, so that a source using one
// fails to compile here just as it would on a Mac.

#include <fcntl.h>
#include <unistd.h>

#pragma GCC poison pipe2
