#pragma once
// <windows.h> without what we never use: no min/max macros, and no GDI, whose
// ERROR macro would clash with our own names.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
