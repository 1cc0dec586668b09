// A state file cannot make the virtual programmer size its storage beyond
// what a box could hold.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sim/BoxState.h"

namespace qrv::sim {
namespace {

using json = nlohmann::json;

// Takes the factory state as JSON text, proves that it loads, then spoils one storage or log value
// per case and expects BoxState::fromJson to refuse it. Each case edits its own copy of the good
// document, so damage does not add up and a refusal comes from that case's edit. The reason has to
// be the exact name of the refused part, not merely some text.
TEST(SimStateBounds, StorageGeometryIsCheckedBeforeItIsUsed) {
  const json good = json::parse(BoxState::factory().toJson().dump());
  ASSERT_TRUE(BoxState::fromJson(good).has_value());
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    const char* member;
  } cases[] = {
      {"page count of billions", [](json& j) { j["storage"]["page_count"] = 4000000000u; },
       "storage geometry"},
      {"no pages", [](json& j) { j["storage"]["page_count"] = 0; }, "storage geometry"},
      {"page size zero", [](json& j) { j["storage"]["page_size"] = 0; }, "storage geometry"},
      {"page size of a gigabyte", [](json& j) { j["storage"]["page_size"] = 1u << 30; },
       "storage geometry"},
      {"pages times size too large",
       [](json& j) {
         // The product is what breaks the limit here: 65536 * 65536 is 4294967296 bytes, which
         // 32-bit arithmetic would wrap to 0.
         j["storage"]["page_size"] = 65536;
         j["storage"]["page_count"] = 65536;
       },
       "storage geometry"},
      {"system pages beyond the storage", [](json& j) { j["storage"]["system_pages"] = 100000; },
       "storage geometry"},
      {"file slots of millions", [](json& j) { j["storage"]["file_count"] = 8000000; },
       "storage geometry"},
      {"broken page outside", [](json& j) { j["storage"]["broken_pages"] = {999999}; },
       "storage geometry"},
      {"file on a page outside",
       [](json& j) {
         j["files"] = {{{"index", 64}, {"metadata", ""}, {"payload", ""}, {"pages", {600}}}};
       },
       "files"},
      {"log of billions", [](json& j) { j["log"]["max"] = 4000000000u; }, "log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json j = good;
    c.edit(j);
    std::string why;
    EXPECT_FALSE(BoxState::fromJson(j, &why).has_value());
    // An exact match also catches a file refused by a different check than the intended one.
    EXPECT_EQ(why, c.member);
  }
}

}  // namespace
}  // namespace qrv::sim
