/*
 * Picks lines, rows and block captions out of printed report text by their blanks and dashes.
 * row() and blocks() both build on lines() and trim().
 */
#include "support/ReportText.h"

#include <sstream>

namespace qrv::test {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Strips spaces only; tabs stay. A text of nothing but spaces gives an empty string.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::optional<std::string> row(const std::string& out, const std::string& caption) {
  // Rows carry their padding even when the message is empty; captions of
  // blocks carry none.
  for (const auto& line : lines(out)) {
    const auto b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    const std::string t = line.substr(b);
    // The match is anchored at the start and includes the four blanks, so "USER" does not find the
    // row "USER DATA    00 11".
    if (t.rfind(caption + "    ", 0) == 0) return trim(t.substr(caption.size()));
  }
  return std::nullopt;
}

std::vector<std::string> blocks(const std::string& out) {
  const auto ls = lines(out);
  std::vector<std::string> caps;
  // Written as i + 1 < size because size - 1 would wrap around on empty text.
  for (std::size_t i = 0; i + 1 < ls.size(); ++i) {
    const std::string under = trim(ls[i + 1]);
    if (!under.empty() && under.find_first_not_of('-') == std::string::npos && !trim(ls[i]).empty())
      caps.push_back(trim(ls[i]));
  }
  return caps;
}

}  // namespace qrv::test
