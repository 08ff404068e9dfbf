/*
 * Checks and seals the word sum of a Drive image and reads little-endian fields from an image.
 * SumWords adds 32-bit host-order words, which the static_assert pins to little-endian.
 * SealDriveImage writes the sum of all words but the last into the last word, and CheckDriveImage
 * recomputes that sum and compares it.
 */
#include "formats/logger_image.h"

#include <bit>
#include <cstring>

#include "core/text.h"
#include "formats/image_layout.h"

static_assert(std::endian::native == std::endian::little,
              "the word sum reads the image in host order");

// Sums wrap modulo 2^32, so splitting them four ways gives the same total. memcpy reads words at
// any alignment.
uint32_t SumWords(const uint8_t* bytes, std::size_t words) {
  // Four independent sums keep the loop free of a carried dependency so the
  // compiler can vectorise it; the image is summed on the window's thread.
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    uint32_t w[4];
    std::memcpy(w, bytes + 4 * i, sizeof w);
    s0 += w[0];
    s1 += w[1];
    s2 += w[2];
    s3 += w[3];
  }
  for (; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + 4 * i, sizeof w);
    s0 += w;
  }
  return s0 + s1 + s2 + s3;
}

void SealDriveImage(uint8_t* bytes, std::size_t length) {
  // Other lengths are left alone. With length 8, word 0 is summed into bytes 4 to 7.
  if (length < 4 || length % 4 != 0) return;
  uint32_t sum = SumWords(bytes, length / 4 - 1);
  std::memcpy(bytes + length - 4, &sum, sizeof sum);
}

ImageCheck CheckDriveImage(const LoggerImage& image) {
  uint32_t length = image.length;
  // The length is clamped to the buffer before the checks, so an overlong length is checked as the
  // full capacity.
  if (length > kImageCapacity) length = kImageCapacity;
  if (length % 4 != 0 || length < img::MinDriveImageLength) return ImageCheck::LengthError;
  std::size_t words = length / 4;
  uint32_t sum = SumWords(image.bytes.data(), words - 1);
  uint32_t check;
  std::memcpy(&check, image.bytes.data() + 4 * (words - 1), sizeof check);
  return sum == check ? ImageCheck::Accepted : ImageCheck::ChecksumError;
}

// Accepted gives an empty string.
const char* ImageCheckMessage(ImageCheck check) {
  switch (check) {
    case ImageCheck::LengthError: return N_("DAT.SRC Length Error!");
    case ImageCheck::ChecksumError: return N_("DAT.SRC Checksum Error!");
    case ImageCheck::Accepted: break;
  }
  return "";
}

uint8_t ImageU8(const LoggerImage& image, int offset) {
  // Offsets outside the buffer read 0, and the wider reads build on this.
  if (offset < 0 || static_cast<uint32_t>(offset) >= kImageCapacity) return 0;
  return image.bytes[static_cast<std::size_t>(offset)];
}

uint16_t ImageU16(const LoggerImage& image, int offset) {
  return static_cast<uint16_t>(ImageU8(image, offset) | ImageU8(image, offset + 1) << 8);
}

uint32_t ImageU32(const LoggerImage& image, int offset) {
  return static_cast<uint32_t>(ImageU16(image, offset)) |
         static_cast<uint32_t>(ImageU16(image, offset + 2)) << 16;
}

void ExtractHeader(const LoggerImage& image, DeviceInfo& device) {
  device.fwVersionHigh = ImageU8(image, img::FwVersionHigh);
  device.fwVersionLow = ImageU8(image, img::FwVersionLow);
  // High byte first: 0x12 and 0x34 give 0x1234.
  device.fwVersion = static_cast<uint16_t>(device.fwVersionHigh << 8 | device.fwVersionLow);
  device.productIdLow = ImageU8(image, img::ProductIdLow);
}
