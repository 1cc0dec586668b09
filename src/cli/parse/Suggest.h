#pragma once
// The name a mistyped command or option most likely meant.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::cli {

// Farthest a typo may be from the name it suggests: two edits catch a
// swapped, dropped or doubled letter without suggesting unrelated names.
inline constexpr std::size_t SUGGEST_MAX_DISTANCE = 2;

// Edits (insert, delete, replace one character) that turn a into b; letter
// case counts as a difference.
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate nearest to `typed` within SUGGEST_MAX_DISTANCE and fewer
// edits than `typed` has letters (dashes aside), the first one in the list on
// a tie; nullopt when none is that near or `typed` is a candidate itself.
std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& candidates);

}  // namespace qrv::cli
