#include "record/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include "base/owned.h"

Sha256::Sha256() {
  // A failed call gives no handle: nothing to close.
  if (BCryptOpenAlgorithmProvider(algorithm_.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    algorithm_.Detach();
  }
  if (algorithm_ && BCryptCreateHash(algorithm_.Get(), hash_.Receive(), nullptr, 0, nullptr, 0, 0) != 0) {
    hash_.Detach();
  }
}

void Sha256::Add(const void* data, size_t size) {
  // Fed in pieces a ULONG can count.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (hash_ && size != 0) {
    const ULONG piece = size > 0x40000000 ? 0x40000000 : ULONG(size);
    BCryptHashData(hash_.Get(), const_cast<PUCHAR>(bytes), piece, 0);
    bytes += piece;
    size -= piece;
  }
}

std::string Sha256::Hex() {
  unsigned char digest[32] = {};
  if (hash_) BCryptFinishHash(hash_.Get(), digest, sizeof digest, 0);
  hash_.Reset();
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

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
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten, 0x200,
      // give DE00.
      add_unit(0xD800 + ((code - 0x10000) >> 10));
      add_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      add_unit(code);
    }
  }
  return Sha256Hex(bytes.data(), bytes.size());
}
