// The shared readers of the bottom layer: the grammars every caller relies on.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Text.h"

namespace qrv {
namespace {

// The prefix set decides which texts count as numbers: "0o17" gives 1*8+7 = 15 with HexOctalBin
// but nothing with Hex. Results are 64-bit unsigned, so a value one bit too wide has to be refused
// rather than cut down.
TEST(NumberText, PrefixesAllowedByTheCaller) {
  struct Case {
    const char* text;
    NumberPrefixes prefixes;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0x1f", NumberPrefixes::Hex, 0x1F},
      {"0o17", NumberPrefixes::Hex, std::nullopt},  // no octal for addresses
      {"0b101", NumberPrefixes::Hex, std::nullopt},
      {"0o17", NumberPrefixes::HexOctalBin, 017},
      {"0B101", NumberPrefixes::HexOctalBin, 5},
      {"0b102", NumberPrefixes::HexOctalBin, std::nullopt},  // digit outside the base
      {"0o8", NumberPrefixes::HexOctalBin, std::nullopt},
      {"0XfF", NumberPrefixes::HexOctalBin, 255},
      {"0b", NumberPrefixes::HexOctalBin, std::nullopt},  // decimal "0b": not a number
      {"+5", NumberPrefixes::HexOctalBin, std::nullopt},
      {"0b11111111111111111111111111111111111111111111111111111111111111111",
       NumberPrefixes::HexOctalBin, std::nullopt},  // 65 bits
  };
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text, c.prefixes), c.value) << c.text;
}

// The last two rows sit on either side of the upper limit: 2^63-1 is read, and one more must give
// nullopt, not a wrapped or clamped value. A sign needs digits right after it, so "+" and "+-5"
// both fail.
TEST(NumberText, DecimalWithOptionalSign) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"+-5", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseDecimal(text), value) << text;
  // Space, tab, carriage return and line feed around the number must not keep it from being read
  // as -7.
  EXPECT_EQ(parseDecimal(trimBlanks(" \t-7\r\n")), -7);
}

// By default blanks may stand before, between and after the pairs, but both digits of one byte
// must be adjacent. An odd digit count or a single bad digit voids the whole text; no partial
// result comes back.
TEST(HexText, BlanksBetweenPairsOnlyWhenAllowed) {
  const Bytes ab{0xAB, 0x01};
  EXPECT_EQ(parseHexBytes("ab01"), ab);
  EXPECT_EQ(parseHexBytes(" AB\t01\n"), ab);
  EXPECT_EQ(parseHexBytes("AB 01", HexBlanks::Refused), std::nullopt);
  EXPECT_EQ(parseHexBytes("AB01", HexBlanks::Refused), ab);
  EXPECT_EQ(parseHexBytes("A B01"), std::nullopt);  // a blank inside a pair
  EXPECT_EQ(parseHexBytes("AB0"), std::nullopt);
  EXPECT_EQ(parseHexBytes("ABG1"), std::nullopt);
  EXPECT_EQ(toHexUpper(ab), "AB01");
}

}  // namespace
}  // namespace qrv
