// Host stand-in for the SID text conversion of the administrator check.
#pragma once

#include <windows.h>

BOOL ConvertStringSidToSidA(LPCSTR text, PSID* sid);
