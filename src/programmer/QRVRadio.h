#pragma once
// Radio bands, Sub-GHz Z-Wave regions and the 2.4 GHz technologies known to
// the programmer's radio test. Pure data and lookups; nothing here talks to
// the programmer.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qrv {

// One Sub-GHz region: channel k uses freq[k] (Hz) and rate[k] (bit/s).
struct SubGigRegion {
  const char* name;
  std::vector<std::uint32_t> freq;
  std::vector<std::uint32_t> rate;
  bool lr;             // fourth channel for Z-Wave Long Range
  bool ch3;            // three channels at 100 kbit/s
  const char* parent;  // classic region an LR region repeats; nullptr for none
};

class QRVRadio {
 public:
  static constexpr const char* FREQ_SUB_GIG_NAME = "Sub-GHz";
  static constexpr const char* FREQ_2_4_GIG_NAME = "2.4GHz";

  // Technology name and the number the radio test knows it by, in offer order.
  static const std::vector<std::pair<std::string, std::uint8_t>>&
  FREQ_TECH_2_4_GIG_RADIOTEST_DICT();

  // Region names of a band, sorted; empty for a band without regions.
  static std::vector<std::string> getListSupportRegionForBand(const std::string& band);
  static std::vector<std::string> getFreqListRadiotest2_4Gig();
  static std::optional<std::uint8_t> getFreqRadiotest2_4Gig(const std::string& name);
  static std::optional<std::string> getFreqNameRadiotest2_4Gig(unsigned number);

  // The channels the radio test takes for a 2.4 GHz technology (by number):
  // 0..39 for the BLE ones, 11..26 for the others; nothing for an unknown number.
  struct ChannelRange {
    int min;
    int max;
    bool holds(std::int64_t channel) const { return channel >= min && channel <= max; }
  };
  static std::optional<ChannelRange> getChannelRangeRadiotest2_4Gig(unsigned number);

  // Modes of the programmer's radio test, in offer order.
  static constexpr int RAIL_MODE_CARRIER = 1;
  static constexpr int RAIL_MODE_PN9_STREAM = 2;
  static constexpr int RAIL_MODE_10_STREAM = 3;
  static constexpr int RAIL_MODE_PKG_STREAM = 4;
  static constexpr int RAIL_MODE_MODEM = 5;
  static const std::vector<std::pair<std::string, int>>& RAIL_MODE_STR_TO_INT();
  // The mode's name, or nothing for a number that is no test mode (idle).
  static std::optional<std::string> RAIL_MODE_INT_TO_STR(int mode);
};

class QRVCommon {
 public:
  virtual ~QRVCommon() = default;
  // The band name.
  virtual std::string getName() const = 0;
};

class QRVSubGig : public QRVCommon {
 public:
  static constexpr const char* NAME = "Sub-GHz";
  static constexpr const char* DEFAULT_REGION = "EU";

  static const std::vector<SubGigRegion>& SETTINGS();
  // The region row of a name, or nullptr.
  static const SubGigRegion* findRegion(const std::string& name);

  std::string getName() const override { return NAME; }
};

// A requested region (by name or radio-test number) and an optional channel.
// Every getter falls back to the default region "EU" when the request was not
// a known region.
class QRVSubGigRadiotest : public QRVSubGig {
 public:
  // Region name and radio-test number, in table order.
  static const std::vector<std::pair<std::string, int>>& RADIOTEST_DICT();

  QRVSubGigRadiotest(const std::string& region, std::optional<std::int64_t> channel);
  QRVSubGigRadiotest(int region_number, std::optional<std::int64_t> channel);

  bool isValidRegion() const { return region_name_.has_value(); }
  bool isValidChannel() const;

  std::string getRegionName() const;
  int getRegion() const;
  int getChannelMin() const { return 0; }
  int getChannelMax() const;
  // The requested channel when it is valid, otherwise the highest channel.
  int getChannel() const;
  std::uint32_t getRegionValue() const;
  std::string getRegionValueString() const;
  std::uint32_t getBaudrate() const;
  bool isLr() const;
  bool isLrChannel() const;
  bool isCh3() const;
  bool isCh2() const;
  std::string getRegionParentName() const;
  static std::vector<std::string> getListRegion();

 private:
  const SubGigRegion& row() const;

  std::optional<std::string> region_name_;
  std::optional<int> region_number_;
  std::optional<std::int64_t> channel_;
};

// Frequency in Hz as "%0.3f GHZ" / " MHZ" / " KHZ", or the plain number.
std::string formatFrequency(std::uint64_t hz);

}  // namespace qrv
