#pragma once
// Reading the console's report text the way a user reads it: lines, rows
// ("caption    message") and block captions (a caption underlined by dashes).
// The checks find rows by caption, so they survive changes of column width.

#include <optional>
#include <string>
#include <vector>

namespace qrv::test {

bool contains(const std::string& text, const std::string& part);

// The text split at line breaks (a last line without a break counts too).
std::vector<std::string> lines(const std::string& text);

// The text without leading and trailing blanks.
std::string trim(const std::string& s);

// Message of the first report row whose caption is exactly `caption` (a row
// is the caption, at least four blanks, the message); none when absent.
std::optional<std::string> row(const std::string& out, const std::string& caption);

// Block captions in order: a line followed by a line of dashes.
std::vector<std::string> blocks(const std::string& out);

}  // namespace qrv::test
