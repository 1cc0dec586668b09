#pragma once
// The parsed command line: one field per option and positional argument of
// the chosen command, named by the long option with every '-' removed
// (--device -> device, --slot_index -> slot_index; positionals keep their name).

#include <cstdint>
#include <map>
#include <optional>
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

  // Takes an option string as written in the command table ("--device",
  // "-sapi", "filename"), removes every '-' and returns that field; an unknown
  // field reads as absent.
  const ArgValue& func_get_atr(std::string_view option) const;

  bool has(std::string_view option) const;  // not absent
  std::optional<std::string> text(std::string_view option) const;
  std::optional<std::int64_t> integer(std::string_view option) const;
  std::vector<std::string> list(std::string_view option) const;

 private:
  std::map<std::string, ArgValue, std::less<>> fields_;
};

using Handler = void (*)(const ParsedArgs&);

}  // namespace qrv::cli
