/*
 * Checks the region and 2.4 GHz lookup tables against literal values. The region tests build an
 * object from a name or number plus an optional channel, then read its getters, so they cover
 * validation and fallback together: bad input still yields a usable object, and the validity flags
 * are what tell it apart. The 2.4 GHz tests call static functions that return optionals, where an
 * unknown name or number gives an empty result and no fallback. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "programmer/QRVRadio.h"

namespace qrv {
namespace {

// One input pair followed by the expected getter results. The validity flags describe the input,
// while the later fields describe what the object settled on: for "EU" with channel 3,
// valid_channel is false and channel_used is 2, the region's highest.
struct RegionCase {
  const char* region;
  std::optional<std::int64_t> channel;
  bool valid_region;
  bool valid_channel;
  const char* name;  // effective region
  int number;
  int channel_max;
  int channel_used;
  const char* freq_text;
  std::uint32_t baud;
  bool lr, lr_channel, ch3, ch2;
  const char* parent;
};

TEST(RegionObject, BehavesPerRegionTable) {
  const RegionCase cases[] = {
      // An omitted channel picks the highest channel of the region.
      {"US_LR", std::nullopt, true, true, "US_LR", 9, 3, 3, "912.000 MHZ", 100000, true, true,
       false, false, "US"},
      {"EU", 3, true, false, "EU", 0, 2, 2, "868.420 MHZ", 9600, false, false, false, true, "EU"},
      {"EU", 0, true, true, "EU", 0, 2, 0, "869.850 MHZ", 100000, false, false, false, true, "EU"},
      {"EU_LR_BK", 1, true, true, "EU_LR_BK", 12, 3, 1, "868.400 MHZ", 40000, true, false, false,
       false, "EU"},
      {"JP", std::nullopt, true, true, "JP", 32, 2, 2, "926.300 MHZ", 100000, false, false, true,
       false, "JP"},
      {"KR", -1, true, false, "KR", 33, 2, 2, "923.100 MHZ", 100000, false, false, true, false,
       "KR"},
      // Unknown names fall back to "EU" everywhere.
      {"XX", 1, false, false, "EU", 0, 2, 2, "868.420 MHZ", 9600, false, false, false, true, "EU"},
      {"eu", std::nullopt, false, false, "EU", 0, 2, 2, "868.420 MHZ", 9600, false, false, false,
       true, "EU"},
  };
  for (const auto& c : cases) {
    // Adds the region to each failure message, since the assertions below are shared by all rows.
    SCOPED_TRACE(c.region);
    QRVSubGigRadiotest r(c.region, c.channel);
    EXPECT_EQ(r.isValidRegion(), c.valid_region);
    EXPECT_EQ(r.isValidChannel(), c.valid_channel);
    EXPECT_EQ(r.getRegionName(), c.name);
    EXPECT_EQ(r.getRegion(), c.number);
    EXPECT_EQ(r.getChannelMin(), 0);
    EXPECT_EQ(r.getChannelMax(), c.channel_max);
    EXPECT_EQ(r.getChannel(), c.channel_used);
    EXPECT_EQ(r.getRegionValueString(), c.freq_text);
    EXPECT_EQ(r.getBaudrate(), c.baud);
    EXPECT_EQ(r.isLr(), c.lr);
    EXPECT_EQ(r.isLrChannel(), c.lr_channel);
    EXPECT_EQ(r.isCh3(), c.ch3);
    EXPECT_EQ(r.isCh2(), c.ch2);
    EXPECT_EQ(r.getRegionParentName(), c.parent);
    EXPECT_EQ(r.getName(), "Sub-GHz");
  }
}

TEST(RegionObject, AcceptsRegionNumbersOfTheTableOnly) {
  EXPECT_EQ(QRVSubGigRadiotest(11, std::nullopt).getRegionName(), "EU_LR");
  // The value is in hertz and follows the channel picked for the omitted argument.
  EXPECT_EQ(QRVSubGigRadiotest(11, std::nullopt).getRegionValue(), 864400000u);
  EXPECT_EQ(QRVSubGigRadiotest(33, 0).getRegionName(), "KR");
  // 4 is not assigned; 249 is a 2.4 GHz technology, not a region.
  for (int n : {4, 13, 249, -1}) {
    SCOPED_TRACE(n);
    QRVSubGigRadiotest r(n, std::nullopt);
    EXPECT_FALSE(r.isValidRegion());
    EXPECT_EQ(r.getRegionName(), "EU");
  }
}

TEST(RegionObject, RegionListsAndFrequencyFormat) {
  EXPECT_EQ(QRVSubGigRadiotest::getListRegion(),
            (std::vector<std::string>{"EU", "US", "ANZ", "HK", "IN", "IL", "RU", "CN", "US_LR",
                                      "US_LR_BK", "EU_LR", "EU_LR_BK", "JP", "KR"}));
  // Same fourteen names as above, but here in alphabetical order, so the two lists are not
  // interchangeable for code that depends on position.
  EXPECT_EQ(QRVRadio::getListSupportRegionForBand("Sub-GHz"),
            (std::vector<std::string>{"ANZ", "CN", "EU", "EU_LR", "EU_LR_BK", "HK", "IL", "IN",
                                      "JP", "KR", "RU", "US", "US_LR", "US_LR_BK"}));
  EXPECT_TRUE(QRVRadio::getListSupportRegionForBand("2.4GHz").empty());

  EXPECT_EQ(formatFrequency(2405000000ULL), "2.405 GHZ");
  // A unit applies strictly above its threshold: exactly 1000000000 stays in MHZ, and exactly 1000
  // is printed bare, with no unit or decimals.
  EXPECT_EQ(formatFrequency(1000000000ULL), "1000.000 MHZ");
  EXPECT_EQ(formatFrequency(1500), "1.500 KHZ");
  EXPECT_EQ(formatFrequency(1000), "1000");
}

TEST(Radio24GHz, TechnologyNumbersBothWays) {
  const auto names = QRVRadio::getFreqListRadiotest2_4Gig();
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names.front(), "ZIGBEE");
  EXPECT_EQ(names.back(), "BLE_1MBPS");
  // Every name maps to its number and back.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto number = QRVRadio::getFreqRadiotest2_4Gig(names[i]);
    ASSERT_TRUE(number);
    // The list position fixes the number, so nine names cover 245 to 253. Reordering the list
    // would renumber the technologies, and 244 and 254 below are the first values outside it.
    EXPECT_EQ(*number, 245 + i);
    EXPECT_EQ(QRVRadio::getFreqNameRadiotest2_4Gig(*number), names[i]);
  }
  EXPECT_FALSE(QRVRadio::getFreqNameRadiotest2_4Gig(244));
  EXPECT_FALSE(QRVRadio::getFreqNameRadiotest2_4Gig(254));
  // Name lookup is case-sensitive.
  EXPECT_FALSE(QRVRadio::getFreqRadiotest2_4Gig("zigbee"));
}

TEST(Radio24GHz, ChannelRangesPerTechnology) {
  const struct {
    unsigned number;
    int min, max;
  } known[] = {{245, 11, 26}, {249, 11, 26}, {248, 11, 26}, {250, 0, 39},
               {251, 0, 39},  {252, 0, 39},  {253, 0, 39}};
  for (const auto& k : known) {
    const auto range = QRVRadio::getChannelRangeRadiotest2_4Gig(k.number);
    // A fatal assertion is needed because the range is dereferenced right after it.
    ASSERT_TRUE(range) << k.number;
    EXPECT_EQ(range->min, k.min) << k.number;
    EXPECT_EQ(range->max, k.max) << k.number;
    // The upper bound is inclusive: with 11 to 26, channel 26 is held and 27 is not.
    EXPECT_TRUE(range->holds(k.max));
    EXPECT_FALSE(range->holds(k.max + 1));
  }
  EXPECT_FALSE(QRVRadio::getChannelRangeRadiotest2_4Gig(244));
  EXPECT_FALSE(QRVRadio::getChannelRangeRadiotest2_4Gig(254));
}

}  // namespace
}  // namespace qrv
