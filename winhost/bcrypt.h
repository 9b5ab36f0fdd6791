// Host stand-in for the SHA-256 of Windows' cryptography (bcrypt), on
// OpenSSL's libcrypto, a well-kept implementation of the same standard.
// Left out: every algorithm but BCRYPT_SHA256_ALGORITHM, keyed hashes,
// hash objects supplied by the caller, and flags.
#pragma once

#include <windows.h>

typedef void* BCRYPT_ALG_HANDLE;
typedef void* BCRYPT_HASH_HANDLE;
typedef LONG NTSTATUS;
typedef unsigned char* PUCHAR;

#define BCRYPT_SHA256_ALGORITHM L"SHA256"

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                     ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object, ULONG object_size,
                          PUCHAR secret, ULONG secret_size, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR data, ULONG size, ULONG flags);
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
