/*
 * Checks the joining of separately compressed DEFLATE streams into one that decodes to all their
 * data in order. Inputs of different character are compressed with libdeflate, find_deflate_end
 * locates each stream's end and final block, and append_as_non_final adds every part but the last
 * to the result. The joined stream is then decoded by libdeflate as an independent judge. Damaged
 * streams must yield no end at all.
 */
#include "output/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pictavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& data, int level) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  // The buffer starts at the worst-case size and is then cut to the length actually written.
  Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
  out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                         out.size()));
  return out;
}

// libdeflate's decoder, which checks every block and stops at the final one.
std::optional<Bytes> decompress(const Bytes& stream, std::size_t size) {
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  Bytes out(size);
  std::size_t consumed = 0;
  std::size_t produced = 0;
  // Success alone is not enough: a part still marked as final would end decoding early, leaving
  // input unread or output short.
  if (libdeflate_deflate_decompress_ex(d.get(), stream.data(), stream.size(), out.data(),
                                       out.size(), &consumed, &produced) != LIBDEFLATE_SUCCESS ||
      consumed != stream.size() || produced != size) {
    return std::nullopt;
  }
  return out;
}

Bytes noise(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Words from a small vocabulary: long enough for dynamic blocks, repetitive enough for matches.
Bytes prose(std::size_t size, unsigned seed) {
  static const std::vector<std::string> words = {"capture ", "window ", "the ", "pixel ",
                                                 "save\n",   "of ",     "a ",   "folder "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string& word = words[random() % words.size()];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

// Inputs that make the compressor choose each block type: fixed codes for a few bytes, stored
// blocks for noise, dynamic codes for text, long matches for runs.
std::vector<Bytes> varied_inputs() {
  return {Bytes{'h', 'i'},  Bytes{0},       noise(70000, 1), prose(300000, 2),
          Bytes(200000, 0), prose(1000, 3), noise(10, 4)};
}

TEST(DeflateJoin, FindsTheEndOfEveryKindOfStream) {
  for (const int level : {1, 6, 12}) {
    for (const Bytes& input : varied_inputs()) {
      const Bytes stream = compress(input, level);
      const auto end = find_deflate_end(stream);
      ASSERT_TRUE(end) << "level " << level << ", " << input.size() << " bytes";
      // The end is counted in bits and rounded up to bytes: a stream ending at bit 17 takes 3
      // bytes.
      EXPECT_EQ((end->end_bit + 7) / 8, stream.size());
      EXPECT_LT(end->final_block_bit, end->end_bit);
      // DEFLATE fills bytes from the lowest bit, and a block's first bit marks it as final. Bit
      // 19, for instance, is bit 3 of byte 2.
      EXPECT_EQ(stream[end->final_block_bit / 8] >> (end->final_block_bit % 8) & 1, 1);
    }
  }
}

TEST(DeflateJoin, JoinedStreamsDecodeToTheConcatenation) {
  for (const int level : {1, 6}) {
    // Many lengths put the end of the parts at every bit offset within a byte.
    std::vector<Bytes> inputs = varied_inputs();
    for (unsigned seed = 0; seed < 40; ++seed) inputs.push_back(prose(500 + seed * 37, seed));

    Bytes joined;
    Bytes expected;
    std::vector<bool> offsets_seen(8);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const Bytes stream = compress(inputs[k], level);
      // Only the last stream keeps its final mark, which is where the decoder has to stop.
      if (k + 1 < inputs.size()) {
        const auto end = find_deflate_end(stream);
        ASSERT_TRUE(end);
        offsets_seen[end->end_bit % 8] = true;
        append_as_non_final(joined, stream, *end);
      } else {
        joined.insert(joined.end(), stream.begin(), stream.end());
      }
      expected.insert(expected.end(), inputs[k].begin(), inputs[k].end());
    }
    // Checks the test's own inputs: unless parts ended at all eight bit positions, some shifts
    // would go untried.
    EXPECT_EQ(offsets_seen, std::vector<bool>(8, true));
    const auto decoded = decompress(joined, expected.size());
    ASSERT_TRUE(decoded) << "level " << level;
    EXPECT_EQ(*decoded, expected);
  }
}

TEST(DeflateJoin, RejectsBrokenStreams) {
  const Bytes stream = compress(prose(50000, 7), 1);
  for (const std::size_t keep :
       {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    EXPECT_FALSE(find_deflate_end(Bytes(stream.begin(), stream.begin() + keep))) << keep;
  }
  EXPECT_FALSE(find_deflate_end(Bytes{0x07}));                          // block type 3 is reserved
  EXPECT_FALSE(find_deflate_end(Bytes{0x01, 0x05, 0x00, 0x00, 0x00}));  // stored LEN != ~NLEN
}

}  // namespace
}  // namespace pictavo
