#pragma once
// Helpers shared by the fuzz targets: failed invariants abort, which libFuzzer reports as a
// crash with the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pictavo::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reads raw bits from the front of `bytes`, zero where it runs out, so every bit pattern
// (NaN, infinities, subnormals) can reach the code under test.
template <class T>
T take(std::string_view& bytes) {
  unsigned char raw[sizeof(T)] = {};
  const std::size_t n = bytes.size() < sizeof(T) ? bytes.size() : sizeof(T);
  std::memcpy(raw, bytes.data(), n);
  bytes.remove_prefix(n);
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

}  // namespace pictavo::fuzz
