#include "cli/parse/Suggest.h"

#include <algorithm>
#include <numeric>

namespace qrv::cli {

std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the classic table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& candidates) {
  // The name without its dashes: a suggestion must keep part of it, or "-d"
  // would suggest every other one-letter option.
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  std::optional<std::string> best;
  std::size_t best_distance = SUGGEST_MAX_DISTANCE + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = editDistance(typed, c);
    if (d == 0) return std::nullopt;
    if (d < best_distance && d < letters) {
      best_distance = d;
      best = c;
    }
  }
  return best;
}

}  // namespace qrv::cli
