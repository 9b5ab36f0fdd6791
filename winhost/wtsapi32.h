// Host stand-in for the session calls of the administrator check: the
// sessions the tests declare (winhost.h), each with its user's token.
#pragma once

#include <windows.h>

#define WTS_CURRENT_SERVER_HANDLE ((HANDLE) nullptr)

enum WTS_CONNECTSTATE_CLASS { WTSActive = 0, WTSDisconnected = 4 };

struct WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};

BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions,
                           DWORD* count);
void WTSFreeMemory(PVOID memory);
BOOL WTSQueryUserToken(ULONG session, HANDLE* token);
