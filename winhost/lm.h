// Host stand-in for the network management calls of the administrator check.
#pragma once

#include <windows.h>

typedef DWORD NET_API_STATUS;

#define NERR_Success 0
#define NERR_UserNotFound 2221
#define LG_INCLUDE_INDIRECT 0x0001
#define MAX_PREFERRED_LENGTH ((DWORD)-1)

struct LOCALGROUP_USERS_INFO_0 {
  LPWSTR lgrui0_name;
};

NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags,
                                     LPBYTE* buffer, DWORD preferred_length, LPDWORD read,
                                     LPDWORD total);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);
