// Host stand-in for the Authz calls of the access check from a SID: a
// context from the account database's SIDs (winhost::SetAuthzAvailable),
// checked against a descriptor's rules as AccessCheck checks them. Left out:
// audits, callbacks, dynamic groups, claims, expiry, every flag.
#pragma once

#include <windows.h>

typedef HANDLE AUTHZ_RESOURCE_MANAGER_HANDLE;
typedef HANDLE AUTHZ_CLIENT_CONTEXT_HANDLE;
typedef AUTHZ_RESOURCE_MANAGER_HANDLE* PAUTHZ_RESOURCE_MANAGER_HANDLE;
typedef AUTHZ_CLIENT_CONTEXT_HANDLE* PAUTHZ_CLIENT_CONTEXT_HANDLE;
typedef HANDLE AUTHZ_AUDIT_EVENT_HANDLE;
typedef HANDLE AUTHZ_ACCESS_CHECK_RESULTS_HANDLE;
typedef HANDLE* PAUTHZ_ACCESS_CHECK_RESULTS_HANDLE;
typedef struct LARGE_INTEGER_* PLARGE_INTEGER;

#define AUTHZ_RM_FLAG_NO_AUDIT 0x1

struct AUTHZ_ACCESS_REQUEST {
  ACCESS_MASK DesiredAccess;
  PSID PrincipalSelfSid;
  void* ObjectTypeList;
  DWORD ObjectTypeListLength;
  PVOID OptionalArguments;
};
typedef AUTHZ_ACCESS_REQUEST* PAUTHZ_ACCESS_REQUEST;
struct AUTHZ_ACCESS_REPLY {
  DWORD ResultListLength;
  PACCESS_MASK GrantedAccessMask;
  PDWORD SaclEvaluationResults;
  PDWORD Error;
};
typedef AUTHZ_ACCESS_REPLY* PAUTHZ_ACCESS_REPLY;

BOOL AuthzInitializeResourceManager(DWORD flags, PVOID access_check, PVOID compute_groups, PVOID free_groups,
                                    LPCWSTR name, PAUTHZ_RESOURCE_MANAGER_HANDLE manager);
BOOL AuthzInitializeContextFromSid(DWORD flags, PSID user, AUTHZ_RESOURCE_MANAGER_HANDLE manager,
                                   PLARGE_INTEGER expiration, LUID identifier, PVOID dynamic_groups,
                                   PAUTHZ_CLIENT_CONTEXT_HANDLE context);
BOOL AuthzAccessCheck(DWORD flags, AUTHZ_CLIENT_CONTEXT_HANDLE context, PAUTHZ_ACCESS_REQUEST request,
                      AUTHZ_AUDIT_EVENT_HANDLE audit, PSECURITY_DESCRIPTOR descriptor,
                      PSECURITY_DESCRIPTOR* others, DWORD other_count, PAUTHZ_ACCESS_REPLY reply,
                      PAUTHZ_ACCESS_CHECK_RESULTS_HANDLE results);
BOOL AuthzFreeContext(AUTHZ_CLIENT_CONTEXT_HANDLE context);
BOOL AuthzFreeResourceManager(AUTHZ_RESOURCE_MANAGER_HANDLE manager);
