// Host only: user accounts in the stand-in's account database.
#pragma once

#include <windows.h>
#include <winhost.h>

#include <string>

// A local user, member of the local Administrators group or not.
inline void DeclareUser(const std::string& sid, const std::wstring& name, bool administrator) {
  winhost::DeclareAccount({sid, L"HOST", name, SidTypeUser});
  if (administrator) winhost::DeclareMembership(L"BUILTIN\\Administrators", L"HOST\\" + name);
}
