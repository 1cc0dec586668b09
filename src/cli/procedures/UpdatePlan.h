#pragma once
// The update's decisions on a verified profile, without a programmer, a
// download or a console: whether the tool itself is behind, and which images
// go into which system slots, in the order they are written. The update
// procedure fetches, asks and writes as the plan says; each refusal comes
// with its message and exit code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Refusal.h"
#include "packages/UpdateProfile.h"
#include "programmer/Records.h"

namespace qrv::cli {

// The operating system name the profile lists builds for.
#if defined(_WIN32)
inline constexpr const char* UPDATE_OS_NAME = "Windows";
#elif defined(__APPLE__)
inline constexpr const char* UPDATE_OS_NAME = "Darwin";
#else
inline constexpr const char* UPDATE_OS_NAME = "Linux";
#endif

// One image due to be written into a system slot.
struct PlannedImage {
  std::uint8_t slot = 0;
  std::uint8_t type = 0;  // the package type its download must decode as
  std::string name;       // "SE", "BOOT PROG", "PROGBOARD"
  bool newer = true;      // false: the application written again after SE or bootloader
  std::string versions;   // "old -> new"
  std::string location;   // of the download
  std::string checksum;   // as the profile publishes it
  std::string changelog;  // location
};

// Where the newer tool is published; it is announced, never downloaded.
struct NewerTool {
  std::string software;  // location
  std::string checksum;
  std::string changelog;  // location
};

enum class UpdateOutcome {
  Refused,      // `refusal`
  NewerTool,    // `tool`; nothing else is compared
  BoardNeeded,  // the tool is current; the rest needs the programmer's board information
  UpToDate,     // the programmer's firmware is current
  Write,        // `images`
};

struct UpdatePlan {
  UpdateOutcome outcome = UpdateOutcome::Refused;
  std::optional<Refusal> refusal;
  NewerTool tool;
  // Write: the images in the order they are written. Refused: the images
  // planned before the refusal was found; their downloads still come first,
  // so that a failed download of an earlier image is what the run reports.
  std::vector<PlannedImage> images;
};

// The plan for the profile at `location` and the tool of `tool_version`, and
// with `board` the programmer's images. Without `board` it ends at
// BoardNeeded when the tool is current.
UpdatePlan planUpdate(const UpdateProfile& profile, const std::optional<BoardInfo>& board,
                      std::uint32_t tool_version, const std::string& location);

}  // namespace qrv::cli
