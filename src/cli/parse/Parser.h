#pragma once
// A small table-driven command-line parser: one top-level parser with
// sub-commands, each with typed options (text or decimal integer), choices,
// repeated options that accumulate, options whose presence alone counts,
// required options, positional arguments, defaults and "-h/--help".
//
// Option strings may have several letters after a single dash ("-fi",
// "-sapi", "-ip_p"). Accepted spellings of an option that takes a value:
// "-d X", "-d=X", "-dX" (two-character options only), "--device X",
// "--device=X" and any unambiguous prefix of a long option ("--dev X").
// "--" ends the options. A token that looks like a negative number is a value.
//
// Parsing never prints and never ends the process: it returns an outcome
// (run a command, show help, or a parse error with its text and exit code 2)
// that the driver acts on.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse/Args.h"

namespace qrv::cli {

using Action = std::function<void(const ParsedArgs&)>;

// One option or positional argument of a parser.
class Argument {
 public:
  enum class Type { Text, Integer };
  enum class Count {
    One,       // the last occurrence wins
    Append,    // every occurrence adds one value to a sequence
    Presence,  // takes one value, but only whether it was given counts (stored as true)
    Help,      // the help option: takes no value
    Flag,      // takes no value; its presence is stored as true
  };

  // Builders, chainable on the reference that add* returns.
  Argument& integer() {
    type_ = Type::Integer;
    return *this;
  }
  Argument& required(bool required = true) {
    required_ = required;
    return *this;
  }
  Argument& append() {
    count_ = Count::Append;
    return *this;
  }
  Argument& presence() {
    count_ = Count::Presence;
    return *this;
  }
  Argument& flag() {
    count_ = Count::Flag;
    return *this;
  }
  // Required, unless `available` says when the argument is missing that the
  // command can find the value itself (the programmer's port, by a probe).
  // The usage line still shows it as required; the field stays absent.
  Argument& requiredUnless(std::function<bool()> available) {
    required_ = true;
    stand_in_ = std::move(available);
    return *this;
  }
  Argument& choices(std::vector<std::string> values) {
    choices_ = std::move(values);
    return *this;
  }
  Argument& choices(std::initializer_list<std::int64_t> values);
  Argument& defaultValue(ArgValue value) {
    default_ = std::move(value);
    return *this;
  }
  // Left out of the usage line (still listed in the help): for options added
  // to a command whose usage line users and scripts already know.
  Argument& outsideUsage() {
    in_usage_ = false;
    return *this;
  }

  const std::vector<std::string>& flags() const { return flags_; }
  const std::string& field() const { return field_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& choiceList() const { return choices_; }
  const ArgValue& defaultArg() const { return default_; }
  Type type() const { return type_; }
  Count count() const { return count_; }
  bool isRequired() const { return required_; }
  // A required argument that is missing: an error unless its stand-in says
  // the command can do without it.
  bool missingIsError() const { return required_ && !(stand_in_ && stand_in_()); }
  bool isPositional() const { return flags_.empty(); }
  bool inUsage() const { return in_usage_; }
  bool takesValue() const { return count_ != Count::Help && count_ != Count::Flag; }

  // "-d/--device" for options, the name for positional arguments (as errors name them).
  std::string errorName() const;
  // "-d, --device" for options, the name for positional arguments (the help entry).
  std::string helpEntry() const;

 private:
  friend class ArgumentParser;
  std::vector<std::string> flags_;
  std::string field_;
  std::string help_;
  Type type_ = Type::Text;
  Count count_ = Count::One;
  bool required_ = false;
  bool in_usage_ = true;
  std::function<bool()> stand_in_;
  std::vector<std::string> choices_;
  ArgValue default_;
};

class ArgumentParser;

// What parse() decided. `text` is what to write: help to standard output,
// the usage line and the error line to standard error.
struct ParseOutcome {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Run;
  ParsedArgs args;
  Action action;     // Run: the chosen command's action; empty when no command was given
  std::string text;  // Help and Error
  std::string hint;  // Error: a "did you mean" line to show under text; empty when none
  int exitCode() const { return kind == Kind::Error ? 2 : 0; }
};

class ArgumentParser {
 public:
  // prog: the name shown in usage and error lines ("qrv_prog7", or
  // "qrv_prog7 info" for a command). description: shown line by line.
  ArgumentParser(std::string prog, std::string description);

  ArgumentParser(const ArgumentParser&) = delete;
  ArgumentParser& operator=(const ArgumentParser&) = delete;
  ArgumentParser(ArgumentParser&&) = default;

  // Adds an option with its option strings in the order given; its field is
  // the first long ("--") option string without dashes.
  Argument& addOption(std::initializer_list<std::string_view> flags, std::string help);
  Argument& addPositional(std::string_view name, std::string help);

  // Adds a command; its parser is returned for adding its arguments.
  ArgumentParser& addCommand(const std::string& word, std::string help, std::string description);
  // The action run for this parser's command.
  void setAction(Action action) { action_ = std::move(action); }

  // Parses the arguments after the program name.
  ParseOutcome parse(const std::vector<std::string>& args) const;

  std::string formatUsage() const;
  // The whole help text, without a final line break.
  std::string formatHelp() const;

  const std::string& prog() const { return prog_; }
  const ArgumentParser* findCommand(const std::string& word) const;
  std::vector<std::string> commandWords() const;
  const std::deque<Argument>& arguments() const { return arguments_; }
  // For documentation generated from the table: the description given at
  // construction, and a command's one-line help as the command list shows it
  // (empty for a word that is not a command).
  const std::string& description() const { return description_; }
  std::string commandHelp(const std::string& word) const;

 private:
  struct Command {
    std::string word;
    std::string help;
    std::size_t parser;  // index into commandParsers_
  };

  // The error outcome; a non-empty hint is kept apart, to be shown under it.
  ParseOutcome error(const std::string& message, const std::string& hint = {}) const;
  // The "did you mean" line for an unknown option among this parser's
  // options; empty when none is near.
  std::string optionHint(const std::vector<std::string>& extras) const;
  ParseOutcome parseLevel(const std::vector<std::string>& args, std::size_t from,
                          ParsedArgs& parsed) const;

  std::string prog_;
  std::string description_;
  std::deque<Argument> arguments_;  // registration order; deque keeps references stable
  std::deque<ArgumentParser> commandParsers_;
  std::vector<Command> commands_;
  Action action_;
};

}  // namespace qrv::cli
