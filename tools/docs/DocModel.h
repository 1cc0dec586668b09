#pragma once
// The command table as documentation sees it: every command with its
// options, value names, defaults, choices and the kind of value each option
// takes, read from the same table the tool parses its command line with.

#include <string>
#include <vector>

#include "cli/parse/Parser.h"

namespace qrv::docs {

// What a value is, for completion: a file or folder name, a programmer port,
// one of the listed choices, or anything (nothing to offer).
enum class ValueKind { None, File, Folder, Port, Choice };

struct DocOption {
  std::vector<std::string> flags;  // empty for a positional argument
  std::string field;               // the parser's field name
  std::string valueName;           // "DEVICE"; empty when the option takes no value
  std::string help;                // may hold line breaks
  std::vector<std::string> choices;
  std::string defaultText;  // empty when there is no default worth showing
  ValueKind kind = ValueKind::None;
  bool required = false;
  bool repeatable = false;
  bool positional() const { return flags.empty(); }
  bool takesValue() const { return !valueName.empty(); }
};

struct DocCommand {
  std::string word;
  std::string help;  // the one line of the command list
  std::vector<DocOption> options;
};

struct DocModel {
  std::string program;      // "qrv_prog7"
  std::string description;  // the top-level help's description
  std::vector<DocCommand> commands;
  // The driver's own options, valid with every command (not in the table).
  std::vector<DocOption> globalOptions;
};

// Reads the table built by buildCommandTable (or any parser of that shape).
DocModel buildDocModel(const cli::ArgumentParser& top, const std::string& program);

// The kind of value an option field takes (by the field's name in the
// table); choices, when the option has them, win over this.
ValueKind valueKindOf(const std::string& field);

}  // namespace qrv::docs
