// Host stand-in for the network management calls of the administrator check.
#pragma once

#include <windows.h>

// Declares the types, constants and calls for asking which local groups a user is in and which
// members a group has. NetApiBufferFree takes back the buffers that the two queries hand out
// through `buffer`.
typedef DWORD NET_API_STATUS;

#define NERR_Success 0
#define NERR_UserNotFound 2221
#define NERR_GroupNotFound 2220
#define LG_INCLUDE_INDIRECT 0x0001
// The cast wraps -1 to 0xFFFFFFFF, the largest DWORD.
#define MAX_PREFERRED_LENGTH ((DWORD)-1)

struct LOCALGROUP_USERS_INFO_0 {
  LPWSTR lgrui0_name;
};

NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags,
                                     LPBYTE* buffer, DWORD preferred_length, LPDWORD read,
                                     LPDWORD total);
struct LOCALGROUP_MEMBERS_INFO_0 {
  PSID lgrmi0_sid;
};
typedef ULONG_PTR* PDWORD_PTR;

NET_API_STATUS NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                       LPBYTE* buffer, DWORD preferred_length, LPDWORD read,
                                       LPDWORD total, PDWORD_PTR resume);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);
