// SHA-256, for naming a long text exactly in a short one: the log and the
// events write a name too long to show whole as its beginning and the digest
// of all of it (record/log_text.h). Windows computes it (bcrypt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/owned.h"

// SHA-256 from Windows' own cryptography (bcrypt), fed in pieces: for a
// digest of many texts without holding them together. Hex() ends it.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(const void* data, size_t size);
  // 64 upper-case hexadecimal digits; 64 zeros when Windows gave no hash,
  // which names nothing and so can never stand for another text.
  std::string Hex();

 private:
  // Declared first, closed last: the hash object goes before its provider.
  OwnedBcryptAlgorithm algorithm_;
  OwnedBcryptHash hash_;
};

// The digest of `size` bytes, as 64 upper-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

// The digest of wide text as the registry holds it: its UTF-16 units,
// little-endian, without a terminator. Where wchar_t is wider than UTF-16,
// characters beyond U+FFFF count as their surrogate pairs, so that the
// digest is the same on every platform.
std::string Utf16Sha256Hex(const std::wstring& text);
