#pragma once
// The parsed command line: one field per option and positional argument of
// the chosen command, named by the long option with every '-' removed
// (--device -> device, --slot_index -> slot_index; positionals keep their name).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qrv::cli {

// Absent, text, integer, repeated text, or a presence flag.
using ArgValue =
    std::variant<std::monostate, std::string, std::int64_t, std::vector<std::string>, bool>;

class ParsedArgs {
 public:
  std::string command;  // the command word, empty when none was given

  void set(const std::string& field, ArgValue value) { fields_[field] = std::move(value); }
  // Records that the chosen command has this field (given or not). Once the
  // parser has declared the command's fields, reading any other one is a
  // programming error.
  void declare(const std::string& field) { declared_.insert(field); }

  // Takes an option string as written in the command table ("--device",
  // "filename"; see OptionNames.h), removes every '-' and returns that field;
  // a declared field that was not given reads as absent. Throws
  // std::logic_error for a field the command does not declare.
  const ArgValue& func_get_atr(std::string_view option) const;

  bool has(std::string_view option) const;  // not absent
  // Whether the chosen command has this option at all (never throws).
  bool declares(std::string_view option) const;
  std::optional<std::string> text(std::string_view option) const;
  std::optional<std::int64_t> integer(std::string_view option) const;
  std::vector<std::string> list(std::string_view option) const;

 private:
  std::map<std::string, ArgValue, std::less<>> fields_;
  std::set<std::string, std::less<>> declared_;
};

using Handler = void (*)(const ParsedArgs&);

}  // namespace qrv::cli
