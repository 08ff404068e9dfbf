/*
 * Renders bytes as lower-case hexadecimal text, two digits per byte.
 */
#include "core/sha256.h"

std::string ToHex(std::span<const uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first, so 0x3A gives "3" then "a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}
