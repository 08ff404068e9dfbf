#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// SHA-256, from nettle (on every Debian desktop through GnuTLS). Feed bytes
// in any number of pieces, then finish once.
class Sha256 {
 public:
  using Digest = std::array<uint8_t, SHA256_DIGEST_SIZE>;

  Sha256() { sha256_init(&ctx_); }
  void update(std::span<const uint8_t> bytes) { sha256_update(&ctx_, bytes.size(), bytes.data()); }
  void update(std::string_view text) {
    update({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  // The digest of everything fed so far. The object is spent afterwards.
  Digest finish() {
    Digest digest{};
    sha256_digest(&ctx_, digest.size(), digest.data());
    return digest;
  }

 private:
  sha256_ctx ctx_{};
};

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(std::span<const uint8_t> bytes);
