// Host stand-in for reading an object's security through its handle: a
// file's owner only (winhost.h, SetFileOwner).
#pragma once

#include <windows.h>

typedef struct ACL ACL;
typedef ACL* PACL;

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

// Of a file's handle, with OWNER_SECURITY_INFORMATION: `*owner` points into
// `*descriptor`, which LocalFree frees. Anything else asked (a group, the
// rules, another kind of object) is ERROR_INVALID_PARAMETER; a file whose
// owner a test made unreadable is ERROR_ACCESS_DENIED.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
