#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pictavo {

// A random version-4 UUID from the operating system's random source.
std::array<std::uint8_t, 16> random_uuid();
// 32 lower-case hexadecimal digits, no hyphens.
std::string uuid_hex(const std::array<std::uint8_t, 16>& uuid);
// The 8-4-4-4-12 form.
std::string uuid_text(const std::array<std::uint8_t, 16>& uuid);

}  // namespace pictavo
