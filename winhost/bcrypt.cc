/*
 * Computes SHA-256 in the order open, create, data, finish, destroy. The algorithm handle is only
 * the address of a shared static, while each hash handle is an OpenSSL context of its own that
 * lives until BCryptDestroyHash. Refused arguments and OpenSSL failures return the same status.
 */
#include "bcrypt.h"

#include <openssl/evp.h>

#include <cwchar>

namespace {

// Non-zero, as Windows' failures are (STATUS_INVALID_PARAMETER).
const NTSTATUS kInvalid = static_cast<NTSTATUS>(0xC000000DL);
int g_algorithm;  // the one algorithm's handle points here

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR, ULONG) {
  if (algorithm == nullptr || id == nullptr || std::wcscmp(id, BCRYPT_SHA256_ALGORITHM) != 0) return kInvalid;
  *algorithm = &g_algorithm;
  return 0;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
  return algorithm == &g_algorithm ? 0 : kInvalid;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR, ULONG, PUCHAR, ULONG,
                          ULONG) {
  if (algorithm != &g_algorithm || hash == nullptr) return kInvalid;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    // Freeing null does nothing, so this one path serves both a failed allocation and a failed
    // start.
    EVP_MD_CTX_free(context);
    return kInvalid;
  }
  *hash = context;
  return 0;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR data, ULONG size, ULONG) {
  if (hash == nullptr) return kInvalid;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hash), data, size) == 1 ? 0 : kInvalid;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG) {
  // OpenSSL writes the 32 bytes of the digest without being told the buffer's size, so it must be
  // checked beforehand.
  if (hash == nullptr || output == nullptr || size != 32) return kInvalid;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(hash), output, &length) == 1 ? 0 : kInvalid;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hash));
  return 0;
}
