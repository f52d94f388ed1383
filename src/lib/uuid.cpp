/*
 * Makes random UUIDs as 16 raw bytes and formats them as text, with the hyphenated form cut from
 * the plain hexadecimal one.
 */
#include "lib/uuid.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/system_calls.h"

namespace pictavo {

std::array<std::uint8_t, 16> random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop goes
  // on from `filled`.
  while (filled < bytes.size()) {
    ssize_t got = system_calls().getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(fmt::format("getrandom: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Only the marker bits change: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string uuid_hex(const std::array<std::uint8_t, 16>& uuid) {
  std::string text;
  for (std::uint8_t byte : uuid) text += fmt::format("{:02x}", byte);
  return text;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& uuid) {
  std::string hex = uuid_hex(uuid);
  // Offsets count digits, two for each byte; the last group takes the remaining 12.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace pictavo
