/*
 * Read side of the parsed command line. The value getters and has() go through func_get_atr, which
 * reduces the option to its field name, checks it against the declared set and falls back to one
 * shared absent value. Each typed getter then tests which alternative is held, so a value of
 * another type reads as not given.
 */
#include "cli/parse/Args.h"

#include <stdexcept>

namespace qrv::cli {

namespace {
const ArgValue kAbsent{};

std::string fieldName(std::string_view option) {
  std::string f;
  for (char c : option)
    if (c != '-') f.push_back(c);
  return f;
}
}  // namespace

const ArgValue& ParsedArgs::func_get_atr(std::string_view option) const {
  const std::string field = fieldName(option);
  // Skipped while nothing is declared: the parser calls list() for repeated options before it
  // declares any field.
  if (!declared_.empty() && !declared_.contains(field))
    throw std::logic_error("option \"" + std::string(option) + "\" is not declared by command \"" +
                           command + "\"");
  auto it = fields_.find(field);
  return it == fields_.end() ? kAbsent : it->second;
}

bool ParsedArgs::declares(std::string_view option) const {
  return declared_.count(fieldName(option)) != 0;
}

bool ParsedArgs::has(std::string_view option) const {
  return !std::holds_alternative<std::monostate>(func_get_atr(option));
}

std::optional<std::string> ParsedArgs::text(std::string_view option) const {
  if (auto* s = std::get_if<std::string>(&func_get_atr(option))) return *s;
  return std::nullopt;
}

std::optional<std::int64_t> ParsedArgs::integer(std::string_view option) const {
  if (auto* i = std::get_if<std::int64_t>(&func_get_atr(option))) return *i;
  return std::nullopt;
}

std::vector<std::string> ParsedArgs::list(std::string_view option) const {
  if (auto* v = std::get_if<std::vector<std::string>>(&func_get_atr(option))) return *v;
  return {};
}

}  // namespace qrv::cli
