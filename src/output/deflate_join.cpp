#include "output/deflate_join.h"

#include <array>
#include <bit>
#include <cstring>

namespace pictavo {
namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kFastBits = 11;

// Least significant bit first, as deflate packs them. Past the end it reads zeros; overrun()
// tells once the position has moved there.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) { refill(); }

  // Tops the buffer up to at least 56 bits: enough for a length code with its extra bits and
  // a distance code with its extra bits.
  void refill() {
    if (std::endian::native == std::endian::little && next_ + 8 <= data_.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, data_.data() + next_, 8);
      buffer_ |= word << count_;
      next_ += (63 - count_) / 8;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0;
      buffer_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }
  std::uint64_t bits() const { return buffer_; }
  unsigned available() const { return count_; }
  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void consume(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t read(unsigned n) {
    const std::uint32_t value = peek(n);
    consume(n);
    return value;
  }
  std::size_t position() const { return next_ * 8 - count_; }
  void seek(std::size_t bit) {
    next_ = bit / 8;
    buffer_ = 0;
    count_ = 0;
    refill();
    consume(static_cast<unsigned>(bit % 8));
  }
  bool overrun() const { return position() > data_.size() * 8; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t next_ = 0;  // bytes moved into the buffer, zeros past the end included
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;  // valid bits in buffer_
};

// Canonical Huffman decoding: a table for codes up to kFastBits long, a bit-by-bit walk beyond.
struct Huffman {
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol << 4 | length; 0: longer code
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> symbols{};
};

bool build(Huffman& h, std::span<const std::uint8_t> lengths) {
  h.count.fill(0);
  for (const std::uint8_t length : lengths) ++h.count[length];
  h.count[0] = 0;
  int left = 1;
  for (unsigned length = 1; length <= kMaxBits; ++length) {
    left = left * 2 - h.count[length];
    if (left < 0) return false;  // over-subscribed; incomplete codes are legal (a lone distance)
  }
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (unsigned length = 1; length <= kMaxBits; ++length) {
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + h.count[length]);
  }
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0)
      h.symbols[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  h.fast.fill(0);
  unsigned code = 0;
  std::size_t index = 0;
  for (unsigned length = 1; length <= kFastBits; ++length) {
    for (unsigned k = 0; k < h.count[length]; ++k, ++code, ++index) {
      // Codes are packed most significant bit first, so the table is indexed bit-reversed.
      unsigned reversed = 0;
      for (unsigned bit = 0; bit < length; ++bit)
        reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
      const auto entry = static_cast<std::uint16_t>(h.symbols[index] << 4 | length);
      for (unsigned slot = reversed; slot < h.fast.size(); slot += 1u << length)
        h.fast[slot] = entry;
    }
    code <<= 1;
  }
  return true;
}

// Codes longer than the table: walked one bit at a time, as they are rare.
[[gnu::noinline]] int decode_long(const Huffman& h, std::uint64_t bits, unsigned& length) {
  int code = 0;
  int first = 0;
  int index = 0;
  for (length = 1; length <= kMaxBits; ++length, bits >>= 1) {
    code |= static_cast<int>(bits & 1);
    const int count = h.count[length];
    if (code - first < count) return h.symbols[static_cast<std::size_t>(index + code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// Needs at least kMaxBits bits in the buffer.
[[gnu::always_inline]] inline int decode(const Huffman& h, BitReader& in) {
  if (const std::uint16_t entry = h.fast[in.peek(kFastBits)]; entry != 0) [[likely]] {
    in.consume(entry & 15u);
    return entry >> 4;
  }
  unsigned length = 0;
  const int symbol = decode_long(h, in.bits(), length);
  if (symbol >= 0) in.consume(length);
  return symbol;
}

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                             4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                             9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct FixedCodes {
  Huffman litlen;
  Huffman distance;
  FixedCodes() {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < lengths.size(); ++s)
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build(litlen, lengths);
    std::array<std::uint8_t, 30> distances{};
    distances.fill(5);
    build(distance, distances);
  }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

// Steps over literal, length and distance codes up to the end-of-block code. This is the hot
// loop: it works on a local copy of the reader so that its state can stay in registers, and it
// refills only when a code might not fit.
bool skip_codes(BitReader& reader, const Huffman& litlen, const Huffman& distance) {
  constexpr unsigned kMatchBits = 5 + kMaxBits + 13;  // length extra, distance, distance extra
  BitReader in = reader;
  while (true) {
    if (in.available() < kMaxBits) {
      in.refill();
      if (in.overrun()) return false;
    }
    const int symbol = decode(litlen, in);
    if (symbol < 256) {
      if (symbol < 0) return false;
      continue;
    }
    if (symbol == 256) break;
    const auto length_index = static_cast<std::size_t>(symbol - 257);
    if (length_index >= kLengthExtraBits.size()) return false;
    if (in.available() < kMatchBits) {
      in.refill();
      if (in.overrun()) return false;
    }
    in.consume(kLengthExtraBits[length_index]);
    const int code = decode(distance, in);
    if (code < 0 || static_cast<std::size_t>(code) >= kDistanceExtraBits.size()) return false;
    in.consume(kDistanceExtraBits[static_cast<std::size_t>(code)]);
  }
  reader = in;
  return true;
}

bool read_dynamic_codes(BitReader& in, Huffman& litlen, Huffman& distance) {
  in.refill();
  const unsigned litlen_count = in.read(5) + 257;
  const unsigned distance_count = in.read(5) + 1;
  const unsigned code_length_count = in.read(4) + 4;
  if (litlen_count > 286 || distance_count > 30) return false;

  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    in.refill();
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.read(3));
  }
  Huffman code_length_code;
  if (!build(code_length_code, code_lengths)) return false;

  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = litlen_count + distance_count;
  unsigned index = 0;
  while (index < total) {
    in.refill();
    const int symbol = decode(code_length_code, in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (index == 0) return false;
      value = lengths[index - 1];
      repeat = 3 + in.read(2);
    } else if (symbol == 17) {
      repeat = 3 + in.read(3);
    } else {
      repeat = 11 + in.read(7);
    }
    if (index + repeat > total) return false;
    for (; repeat > 0; --repeat) lengths[index++] = value;
  }
  if (lengths[256] == 0) return false;
  return build(litlen, std::span(lengths).first(litlen_count)) &&
         build(distance, std::span(lengths).subspan(litlen_count, distance_count));
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(std::span<const std::uint8_t> stream) {
  BitReader in(stream);
  Huffman litlen;
  Huffman distance;
  while (true) {
    in.refill();
    const std::size_t header = in.position();
    const bool final = in.read(1) != 0;
    switch (in.read(2)) {
      case 0: {
        in.consume(static_cast<unsigned>((8 - in.position() % 8) % 8));
        const std::uint32_t length = in.read(16);
        const std::uint32_t complement = in.read(16);
        if ((length ^ 0xFFFFu) != complement) return std::nullopt;
        in.seek(in.position() + std::size_t{length} * 8);
        break;
      }
      case 1:
        if (!skip_codes(in, fixed_codes().litlen, fixed_codes().distance)) return std::nullopt;
        break;
      case 2:
        if (!read_dynamic_codes(in, litlen, distance) || !skip_codes(in, litlen, distance)) {
          return std::nullopt;
        }
        break;
      default:
        return std::nullopt;
    }
    if (in.overrun()) return std::nullopt;
    if (final) return DeflateEnd{header, in.position()};
  }
}

void append_as_non_final(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream,
                         const DeflateEnd& end) {
  const std::size_t start = out.size();
  out.insert(out.end(), stream.begin(),
             stream.begin() + static_cast<std::ptrdiff_t>((end.end_bit + 7) / 8));
  if (end.end_bit % 8 != 0) out.back() &= static_cast<std::uint8_t>((1u << (end.end_bit % 8)) - 1);
  out[start + end.final_block_bit / 8] &=
      static_cast<std::uint8_t>(~(1u << (end.final_block_bit % 8)));
  // The empty stored block: BFINAL 0 and BTYPE 00 are three zero bits right after the last
  // block, then zero padding to the byte boundary, then LEN 0 and NLEN 0xFFFF.
  out.resize(start + (end.end_bit + 3 + 7) / 8, 0);
  out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace pictavo
