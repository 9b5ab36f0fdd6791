// Host stand-in for the SID and security descriptor text conversions.
#pragma once

#include <windows.h>

BOOL ConvertStringSidToSidA(LPCSTR text, PSID* sid);
// The SID's text; LocalFree frees it.
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text);

#define SDDL_REVISION_1 1
// The descriptor is its text; LocalFree frees it.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);
