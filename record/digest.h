// SHA-256, for naming a long text exactly in a short one: the log and the
// events write a name too long to show whole as its beginning and the digest
// of all of it (record/log_text.h). Windows computes it (bcrypt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest of `size` bytes, as 64 upper-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

// The digest of wide text as the registry holds it: its UTF-16 units,
// little-endian, without a terminator. Where wchar_t is wider than UTF-16,
// characters beyond U+FFFF count as their surrogate pairs, so that the
// digest is the same on every platform.
std::string Utf16Sha256Hex(const std::wstring& text);
