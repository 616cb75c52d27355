#pragma once
// <windows.h> without what we never use: no min/max macros, and no GDI, whose
// ERROR macro would clash with our own names. UNICODE makes every generic
// name (CreateFile, FormatMessage, ...) the wide-character function, so no
// text goes through the ANSI code page by accident.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
