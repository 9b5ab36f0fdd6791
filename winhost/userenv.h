// userenv's slice of the host stand-in: a user's environment variables
// expanded in text. Left out: a per-user environment; every token (and the
// null one, the machine's) expands by the process table of
// ExpandEnvironmentStringsW (windows.h). Returns TRUE, or FALSE with
// ERROR_INSUFFICIENT_BUFFER when the result and its terminator do not fit.
#pragma once

#include <windows.h>

BOOL ExpandEnvironmentStringsForUserW(HANDLE token, LPCWSTR text, LPWSTR expanded, DWORD size);
