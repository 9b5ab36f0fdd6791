// Whether a user is a local administrator: only such users' machine-wide
// lists are enforced.
#pragma once

#include <map>
#include <string>

// Answers of the administrator check by hive, kept for one scan and the
// look that follows it, so that the account database is asked once per hive.
typedef std::map<std::string, bool> AdministratorAnswers;

// True when the user `sid` (text form) belongs to the local Administrators
// group, directly or through other groups. False when that cannot be told.
// Only such users' machine-wide lists are enforced: the service runs as the
// local system account and must not delete for a user what the user could
// not delete himself.
bool IsLocalAdministrator(const char* sid);

// IsLocalAdministrator, asked once per hive for as long as `answers` lives
// (every time when it is null).
bool IsLocalAdministrator(const char* sid, AdministratorAnswers* answers);
