#include "registry/layout.h"

#include <cstring>

bool CommandLinesMatch(const BYTE* listed, DWORD listed_size, const char* current) {
  // A list entry stored without a terminator ends where its data ends.
  const char* text = reinterpret_cast<const char*>(listed);
  size_t length = strnlen(text, listed_size);
  return length == std::strlen(current) && std::memcmp(text, current, length) == 0;
}
