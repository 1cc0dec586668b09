/*
 * Keeps the fixed tables of 2.4 GHz technologies, test modes and Sub-GHz regions, and translates
 * between their names and numbers. The tables are function-local statics built on first use, so
 * references and row pointers into them stay valid afterwards. A QRVSubGigRadiotest resolves its
 * request once, in the constructor. Its getters then read the region through row() and the channel
 * through getChannel(), which replace an unknown region or a bad channel with a default, so
 * callers that must reject a request ask isValidRegion() or isValidChannel() first.
 */
#include "programmer/QRVRadio.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "programmer/QrvProgrammer.h"

namespace qrv {

namespace {

// Entry k is the rate of channel k and pairs with entry k of a region's frequency list. SETTINGS()
// copies these vectors on its first call, so that call has to come after this file's static
// initialization.
const std::vector<std::uint32_t> kClassicRates = {100000, 40000, 9600};
// The fourth entry is the Long Range channel; it has the same rate as channel 0 but its own
// frequency.
const std::vector<std::uint32_t> kLrRates = {100000, 40000, 9600, 100000};
const std::vector<std::uint32_t> k3x100Rates = {100000, 100000, 100000};

}  // namespace

const std::vector<std::pair<std::string, std::uint8_t>>&
QRVRadio::FREQ_TECH_2_4_GIG_RADIOTEST_DICT() {
  static const std::vector<std::pair<std::string, std::uint8_t>> dict = {
      {"ZIGBEE", 245},
      {"2P4GHZ_ANTDIV_COEX", 246},
      {"2P4GHZ_COEX", 247},
      {"2P4GHZ_ANTDIV", 248},
      {"2P4GHZ", 249},
      {"BLE_CODED_500KBPS", 250},
      {"BLE_CODED_125KBPS", 251},
      {"BLE_2MBPS", 252},
      {"BLE_1MBPS", 253},
  };
  return dict;
}

std::vector<std::string> QRVRadio::getListSupportRegionForBand(const std::string& band) {
  std::vector<std::string> names;
  // The match is exact, so "2.4GHz" or a differently spelled band gives an empty list rather than
  // an error.
  if (band != FREQ_SUB_GIG_NAME) return names;
  for (const auto& region : QRVSubGig::SETTINGS()) names.emplace_back(region.name);
  // Plain string order, not table order: "ANZ" comes first and "EU" stands directly before
  // "EU_LR".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> QRVRadio::getFreqListRadiotest2_4Gig() {
  std::vector<std::string> names;
  for (const auto& [name, number] : FREQ_TECH_2_4_GIG_RADIOTEST_DICT()) names.push_back(name);
  return names;
}

std::optional<std::uint8_t> QRVRadio::getFreqRadiotest2_4Gig(const std::string& name) {
  for (const auto& [n, number] : FREQ_TECH_2_4_GIG_RADIOTEST_DICT()) {
    if (n == name) return number;
  }
  return std::nullopt;
}

std::optional<std::string> QRVRadio::getFreqNameRadiotest2_4Gig(unsigned number) {
  for (const auto& [name, n] : FREQ_TECH_2_4_GIG_RADIOTEST_DICT()) {
    if (n == number) return name;
  }
  return std::nullopt;
}

std::optional<QRVRadio::ChannelRange> QRVRadio::getChannelRangeRadiotest2_4Gig(unsigned number) {
  // The BLE technologies, by their radio-test numbers.
  static constexpr std::array<unsigned, 4> kBle = {250, 251, 252, 253};
  // Unknown numbers have to leave here, because whatever is not BLE below gets the 2.4 GHz range.
  // So 252 gives the BLE range, 249 the other one and 254 nothing.
  if (!getFreqNameRadiotest2_4Gig(number)) return std::nullopt;
  if (std::find(kBle.begin(), kBle.end(), number) != kBle.end())
    return ChannelRange{QrvProgrammer::RADIO_TEST_CHANNEL_BLE_MIN,
                        QrvProgrammer::RADIO_TEST_CHANNEL_BLE_MAX};
  return ChannelRange{QrvProgrammer::RADIO_TEST_CHANNEL_2P4GHZ_MIN,
                      QrvProgrammer::RADIO_TEST_CHANNEL_2P4GHZ_MAX};
}

const std::vector<std::pair<std::string, int>>& QRVRadio::RAIL_MODE_STR_TO_INT() {
  static const std::vector<std::pair<std::string, int>> modes = {
      {"CARRIER", RAIL_MODE_CARRIER}, {"PN9", RAIL_MODE_PN9_STREAM}, {"B10", RAIL_MODE_10_STREAM},
      {"PKG", RAIL_MODE_PKG_STREAM},  {"MODEM", RAIL_MODE_MODEM},
  };
  return modes;
}

std::optional<std::string> QRVRadio::RAIL_MODE_INT_TO_STR(int mode) {
  for (const auto& [name, number] : RAIL_MODE_STR_TO_INT()) {
    if (number == mode) return name;
  }
  return std::nullopt;
}

// In each row freq and rate have the same length, because one channel number indexes both. The
// Long Range channel must stay last: isLrChannel() recognises it as the highest channel. An LR row
// repeats the first three frequencies of its parent.
const std::vector<SubGigRegion>& QRVSubGig::SETTINGS() {
  static const std::vector<SubGigRegion> settings = {
      {"EU", {869850000, 868400000, 868420000}, kClassicRates, false, false, nullptr},
      {"US", {916000000, 908400000, 908420000}, kClassicRates, false, false, nullptr},
      {"ANZ", {919800000, 921400000, 921420000}, kClassicRates, false, false, nullptr},
      {"HK", {919800000, 919800000, 919820000}, kClassicRates, false, false, nullptr},
      {"IN", {865200000, 865200000, 865220000}, kClassicRates, false, false, nullptr},
      {"IL", {916000000, 916000000, 916020000}, kClassicRates, false, false, nullptr},
      {"RU", {869000000, 869000000, 869020000}, kClassicRates, false, false, nullptr},
      {"CN", {868400000, 868400000, 868420000}, kClassicRates, false, false, nullptr},
      {"JP", {922500000, 923900000, 926300000}, k3x100Rates, false, true, nullptr},
      {"KR", {920900000, 921700000, 923100000}, k3x100Rates, false, true, nullptr},
      {"US_LR", {916000000, 908400000, 908420000, 912000000}, kLrRates, true, false, "US"},
      {"US_LR_BK", {916000000, 908400000, 908420000, 920000000}, kLrRates, true, false, "US"},
      {"EU_LR", {869850000, 868400000, 868420000, 864400000}, kLrRates, true, false, "EU"},
      {"EU_LR_BK", {869850000, 868400000, 868420000, 866400000}, kLrRates, true, false, "EU"},
  };
  return settings;
}

// Compares exactly, including case. The pointer refers to the static table and is not to be freed.
const SubGigRegion* QRVSubGig::findRegion(const std::string& name) {
  for (const auto& region : SETTINGS()) {
    if (name == region.name) return &region;
  }
  return nullptr;
}

// The numbers are not positions in the list: 4 is not used and JP jumps to 32, so look them up
// instead of indexing. Each name here also needs a row in SETTINGS(), otherwise row() would
// deliver the EU data for it.
const std::vector<std::pair<std::string, int>>& QRVSubGigRadiotest::RADIOTEST_DICT() {
  static const std::vector<std::pair<std::string, int>> dict = {
      {"EU", 0},     {"US", 1},        {"ANZ", 2}, {"HK", 3},    {"IN", 5},
      {"IL", 6},     {"RU", 7},        {"CN", 8},  {"US_LR", 9}, {"US_LR_BK", 10},
      {"EU_LR", 11}, {"EU_LR_BK", 12}, {"JP", 32}, {"KR", 33},
  };
  return dict;
}

QRVSubGigRadiotest::QRVSubGigRadiotest(const std::string& region,
                                       std::optional<std::int64_t> channel)
    : channel_(channel) {
  // Name and number are set together or both stay empty, which is what isValidRegion() relies on.
  // The channel is stored unchecked until isValidChannel() looks at it.
  for (const auto& [name, number] : RADIOTEST_DICT()) {
    if (name == region) {
      region_name_ = name;
      region_number_ = number;
    }
  }
}

QRVSubGigRadiotest::QRVSubGigRadiotest(int region_number, std::optional<std::int64_t> channel)
    : channel_(channel) {
  for (const auto& [name, number] : RADIOTEST_DICT()) {
    if (number == region_number) {
      region_name_ = name;
      region_number_ = number;
    }
  }
}

const SubGigRegion& QRVSubGigRadiotest::row() const {
  const SubGigRegion* r = findRegion(getRegionName());
  // The default row is dereferenced without a test, so "EU" must remain in SETTINGS().
  return r ? *r : *findRegion(DEFAULT_REGION);
}

// An unknown region makes any channel invalid, even one that the default region has. A channel
// that was not given counts as valid.
bool QRVSubGigRadiotest::isValidChannel() const {
  if (!isValidRegion()) return false;
  if (!channel_) return true;
  // Compared at 64 bits, before getChannel() narrows the value to int, so a huge number cannot
  // wrap into the range.
  return *channel_ >= getChannelMin() && *channel_ <= getChannelMax();
}

std::string QRVSubGigRadiotest::getRegionName() const {
  return region_name_.value_or(DEFAULT_REGION);
}

int QRVSubGigRadiotest::getRegion() const {
  if (region_number_) return *region_number_;
  for (const auto& [name, number] : RADIOTEST_DICT()) {
    if (name == DEFAULT_REGION) return number;
  }
  return 0;
}

// Three frequencies give channel 2 as the maximum, the four of an LR region give 3.
int QRVSubGigRadiotest::getChannelMax() const {
  return static_cast<int>(row().freq.size()) - 1;
}

// The result is an index that exists in the row. For "US_LR", channel 1 stays 1, while channel 7
// or no channel becomes 3, which is 912000000 Hz.
int QRVSubGigRadiotest::getChannel() const {
  if (channel_ && isValidChannel()) return static_cast<int>(*channel_);
  return getChannelMax();
}

std::uint32_t QRVSubGigRadiotest::getRegionValue() const {
  return row().freq[static_cast<std::size_t>(getChannel())];
}

std::string QRVSubGigRadiotest::getRegionValueString() const {
  return formatFrequency(getRegionValue());
}

std::uint32_t QRVSubGigRadiotest::getBaudrate() const {
  return row().rate[static_cast<std::size_t>(getChannel())];
}

bool QRVSubGigRadiotest::isLr() const {
  return row().lr;
}

// Also true when an LR region was requested without a channel or with an invalid one, since
// getChannel() then picks the highest.
bool QRVSubGigRadiotest::isLrChannel() const {
  return isLr() && getChannel() == getChannelMax();
}

bool QRVSubGigRadiotest::isCh3() const {
  return row().ch3;
}

bool QRVSubGigRadiotest::isCh2() const {
  return !row().lr && !row().ch3;
}

// "EU_LR_BK" gives "EU"; a region without a parent gives its own name.
std::string QRVSubGigRadiotest::getRegionParentName() const {
  const SubGigRegion& r = row();
  return r.parent ? r.parent : r.name;
}

std::vector<std::string> QRVSubGigRadiotest::getListRegion() {
  std::vector<std::string> names;
  for (const auto& [name, number] : RADIOTEST_DICT()) names.push_back(name);
  return names;
}

std::string formatFrequency(std::uint64_t hz) {
  char buf[64];
  const double v = static_cast<double>(hz);
  // The limits are exclusive, so a value exactly on one takes the smaller unit: 1000000000 prints
  // as "1000.000 MHZ" and 1000 as plain "1000". 868420000 prints as "868.420 MHZ".
  if (hz > 1000000000ULL) {
    std::snprintf(buf, sizeof buf, "%0.3f GHZ", v / 1e9);
  } else if (hz > 1000000ULL) {
    std::snprintf(buf, sizeof buf, "%0.3f MHZ", v / 1e6);
  } else if (hz > 1000ULL) {
    std::snprintf(buf, sizeof buf, "%0.3f KHZ", v / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(hz));
  }
  return buf;
}

}  // namespace qrv
