/*
 * Flattens the parser's command table into plain structs, so that the page and completion writers
 * need not know the parser. buildDocModel takes the commands in the order commandWords gives them,
 * then the top-level arguments, and passes each Argument through docOption, which works out its
 * value name, default text and completion kind. Two global flags are then added by hand, as bare
 * switches without a value.
 */
#include "tools/docs/DocModel.h"

#include <algorithm>
#include <map>
#include <variant>

#include "console/QRVProgMessageLanguage.h"

namespace qrv::docs {

namespace {

using cli::Argument;
using L = QRVProgMessageLanguage;

// An integer comes out in decimal; an empty result makes the manual page leave out its "Default:"
// line.
std::string defaultTextOf(const cli::ArgValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return {};  // absent, an empty list, or a flag
}

std::string upper(const std::string& s) {
  std::string out = s;
  // Changes a to z only, whatever the locale: "outFile" becomes "OUTFILE".
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return out;
}

DocOption docOption(const Argument& a) {
  DocOption o;
  o.flags = a.flags();
  o.field = a.field();
  o.help = a.help();
  o.choices = a.choiceList();
  o.defaultText = defaultTextOf(a.defaultArg());
  o.required = a.isRequired();
  o.repeatable = a.count() == Argument::Count::Append;
  if (a.takesValue()) o.valueName = upper(a.field());
  // The field name is looked up only for an option that takes a value and lists no choices.
  o.kind = !o.choices.empty() ? ValueKind::Choice
           : a.takesValue()   ? valueKindOf(a.field())
                              : ValueKind::None;
  return o;
}

}  // namespace

ValueKind valueKindOf(const std::string& field) {
  // Fields as the table names them (the long option without dashes, or the
  // positional's name).
  static const std::map<std::string, ValueKind> kinds = {
      {"device", ValueKind::Port},  {"filename", ValueKind::File},
      {"outFile", ValueKind::File}, {"output", ValueKind::File},
      {"profile", ValueKind::File}, {"deviceProfile", ValueKind::File},
      {"path", ValueKind::Folder},  {"qrCodeDir", ValueKind::Folder},
  };
  // The match is exact and case-sensitive, so an option renamed in the table falls back to None
  // until its entry here follows.
  const auto it = kinds.find(field);
  return it == kinds.end() ? ValueKind::None : it->second;
}

DocModel buildDocModel(const cli::ArgumentParser& top, const std::string& program) {
  DocModel m;
  m.program = program;
  m.description = top.description();
  for (const std::string& word : top.commandWords()) {
    DocCommand c{word, top.commandHelp(word), {}};
    for (const Argument& a : top.findCommand(word)->arguments()) c.options.push_back(docOption(a));
    m.commands.push_back(std::move(c));
  }
  for (const Argument& a : top.arguments()) m.globalOptions.push_back(docOption(a));
  DocOption json;
  json.flags = {"--json"};
  json.field = "json";
  json.help = L::ARGS_GLOBAL_JSON_HELP;
  m.globalOptions.push_back(json);
  DocOption version;
  version.flags = {"-V", "--version"};
  version.field = "version";
  version.help = L::ARGS_GLOBAL_VERSION_HELP;
  m.globalOptions.push_back(version);
  return m;
}

}  // namespace qrv::docs
