#include "record/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include "base/owned.h"

namespace {

// SHA-256 from Windows' own cryptography (bcrypt), through the hash object
// calls every version since Vista has.
class Sha256 {
 public:
  Sha256() {
    // A failed call gives no handle: nothing to close.
    if (BCryptOpenAlgorithmProvider(algorithm_.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      algorithm_.Detach();
    }
    if (algorithm_ && BCryptCreateHash(algorithm_.Get(), hash_.Receive(), nullptr, 0, nullptr, 0, 0) != 0) {
      hash_.Detach();
    }
  }

  void Add(const void* data, size_t size) {
    if (hash_ && size != 0) {
      BCryptHashData(hash_.Get(), static_cast<PUCHAR>(const_cast<void*>(data)), ULONG(size), 0);
    }
  }
  // 64 upper-case hexadecimal digits; 64 zeros when Windows gave no hash,
  // which names nothing and so can never stand for another text.
  std::string Hex() {
    unsigned char digest[32] = {};
    if (hash_) BCryptFinishHash(hash_.Get(), digest, sizeof digest, 0);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : digest) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
    return hex;
  }

 private:
  // Declared first, closed last: the hash object goes before its provider.
  OwnedBcryptAlgorithm algorithm_;
  OwnedBcryptHash hash_;
};

}  // namespace

std::string Sha256Hex(const void* data, size_t size) {
  Sha256 sha;
  sha.Add(data, size);
  return sha.Hex();
}

std::string Utf16Sha256Hex(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(2 * text.size());
  auto add_unit = [&bytes](uint32_t unit) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  };
  for (wchar_t c : text) {
    const uint32_t code = static_cast<uint32_t>(c);
    if (code > 0xFFFF) {
      add_unit(0xD800 + ((code - 0x10000) >> 10));
      add_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      add_unit(code);
    }
  }
  return Sha256Hex(bytes.data(), bytes.size());
}
