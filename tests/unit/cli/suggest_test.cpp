// The nearest-name search behind the "did you mean" line.

#include "cli/parse/Suggest.h"

#include <gtest/gtest.h>

namespace {

using qrv::cli::closestName;
using qrv::cli::editDistance;

TEST(Suggest, EditDistanceCountsInsertDeleteAndReplace) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t d;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"info", "info", 0},
      {"inf", "info", 1},
      {"infoo", "info", 1},
      {"ifno", "info", 2},
      {"chipinfo", "chipInfo", 1},
      {"kitten", "sitting", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.d) << "symmetric: " << c.b << " / " << c.a;
  }
}

TEST(Suggest, NearestWithinTwoEditsFirstOnATie) {
  const std::vector<std::string> names = {"info",      "chipInfo", "flashRead",
                                          "flashData", "-b",       "--baudrate"};
  struct Case {
    const char* typed;
    std::optional<std::string> want;
  } cases[] = {
      {"chipinfo", "chipInfo"},
      {"flashRaed", "flashRead"},
      {"flashDat", "flashData"},
      {"inof", "info"},
      {"-bb", "-b"},
      {"--baudrat", "--baudrate"},
      {"flashReed", "flashRead"},   // one edit from flashRead, more from flashData
      {"info", std::nullopt},       // a name itself: nothing to suggest
      {"update_se", std::nullopt},  // three edits from everything
      {"", std::nullopt},
      {"-d", std::nullopt},  // one letter: "-b" is no likelier than any other
      {"--x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closestName(c.typed, names), c.want) << c.typed;
  // Equally near: the first in the list.
  EXPECT_EQ(closestName("ab", {"aa", "bb"}), "aa");
}

}  // namespace
