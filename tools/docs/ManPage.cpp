/*
 * Turns the documentation model and the exit codes into roff text and puts it into a page template
 * by replacing placeholders. manPage drives the work: optionEntries, commandSections and
 * exitStatus each return a finished block that ends in a line break, built from the small helpers
 * for headers, synopsis entries and help bodies. Plain text goes through roffEscape exactly once
 * on the way, mostly inside bold and italic. The Markdown exit-code table and the udev rule are
 * made separately, the rule with the same replaceAll.
 */
#include "tools/docs/ManPage.h"

#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv::docs {

namespace {

// A final line break adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and
// "b". Empty text gives no lines at all.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Escapes its argument itself, so callers pass raw text; text escaped beforehand would show its
// backslashes. "-d" becomes \fB\-d\fR.
std::string bold(const std::string& s) {
  return "\\fB" + roffEscape(s) + "\\fR";
}

std::string italic(const std::string& s) {
  return "\\fI" + roffEscape(s) + "\\fR";
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// "-d, --device DEVICE" in roff, or the positional's name.
std::string optionHeader(const DocOption& o) {
  if (o.positional()) return italic(o.field);
  std::vector<std::string> flags;
  for (const auto& f : o.flags) flags.push_back(bold(f));
  std::string header = join(flags, ", ");
  if (o.takesValue()) header += " " + italic(o.valueName);
  return header;
}

// One entry of the synopsis: "[-a ADDRESS]", "-d DEVICE", "FILENAME".
std::string synopsisEntry(const DocOption& o) {
  if (o.positional()) return italic(o.field);
  std::string entry = bold(o.flags.front());
  if (o.takesValue()) entry += " " + italic(o.valueName);
  // Added before the brackets, so that an optional repeatable option reads "[-x VALUE ...]".
  if (o.repeatable) entry += " ...";
  return o.required ? entry : "[" + entry + "]";
}

// A help text as roff lines: its own line breaks kept, an empty line as space.
std::string helpBody(const std::string& help) {
  std::string out;
  bool first = true;
  for (const auto& line : lines(help)) {
    // The separator comes before each line but the first, so a help text never opens with a break:
    // "a", "", "b" becomes a, .sp, .br, b.
    if (!first) out += line.empty() ? ".sp\n" : ".br\n";
    if (!line.empty()) out += roffEscape(line) + "\n";
    first = false;
  }
  return out;
}

std::string optionEntries(const std::vector<DocOption>& options) {
  std::string out;
  for (const auto& o : options) {
    // .TP takes the next line as the entry's tag, so the header must stay on one line of its own.
    out += ".TP\n" + optionHeader(o) + "\n" + helpBody(o.help);
    if (!o.choices.empty()) out += ".br\nChoices: " + roffEscape(join(o.choices, ", ")) + ".\n";
    if (!o.defaultText.empty()) out += ".br\nDefault: " + roffEscape(o.defaultText) + ".\n";
    if (o.required && !o.positional()) out += ".br\nRequired.\n";
    if (o.repeatable) out += ".br\nMay be given several times.\n";
  }
  return out;
}

std::string commandSections(const DocModel& model) {
  std::string out;
  for (const auto& c : model.commands) {
    out += ".SS " + roffEscape(c.word) + "\n";
    out += helpBody(c.help);
    out += ".PP\n" + bold(model.program) + " " + bold(c.word);
    // The help option is left out of the synopsis only; optionEntries below still lists it.
    for (const auto& o : c.options)
      if (o.field != "help") out += " " + synopsisEntry(o);
    out += "\n.RS\n" + optionEntries(c.options) + ".RE\n";
  }
  return out;
}

std::string exitStatus(const ManPageFacts& facts) {
  std::string out;
  for (const auto& e : facts.exitCodes) {
    out += ".TP\n.B " + std::to_string(e.code) + "\n" + roffEscape(e.name);
    if (!e.meaning.empty()) out += ": " + roffEscape(e.meaning);
    out += "\n";
  }
  // Without a signal text there is no such entry; with a base of 128 it would be headed "128+N".
  if (!facts.signalExitText.empty())
    out += ".TP\n.B " + std::to_string(facts.signalBase) + "+N\n" +
           roffEscape(facts.signalExitText) + "\n";
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the search text
// cannot loop. The search text itself must not be empty, as it would match everywhere.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::vector<ExitCodeEntry> catalogueExitCodes() {
  std::vector<ExitCodeEntry> codes;
  for (const auto& e : QRVProgMessageLanguage::EXIT_CODE_MEANINGS)
    codes.push_back({e.code, exitCodeName(e.code), e.text});
  return codes;
}

// Names and meanings go in unescaped, so they must not hold a "|" or a line break. The signal row
// is always written, even for an empty text.
std::string exitCodeMarkdown(const std::vector<ExitCodeEntry>& codes, int signalBase,
                             const std::string& signalText) {
  std::string out = "| code | name | meaning |\n|---|---|---|\n";
  for (const auto& e : codes)
    out += "| " + std::to_string(e.code) + " | `" + e.name + "` | " + e.meaning + " |\n";
  out += "| " + std::to_string(signalBase) + "+N | `SIGNAL_<name>` | " + signalText + " |\n";
  return out;
}

std::string roffEscape(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // \& prints nothing but keeps roff from reading the line as a request. The start of the text
    // counts as a line start, because the caller may place it there: ".x" becomes "\&.x".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string manPage(const DocModel& model, const std::string& templ, const ManPageFacts& facts) {
  std::string page = templ;
  // The generated parts first: a value filled in later may not be taken for
  // a placeholder.
  replaceAll(page, "@GLOBAL_OPTIONS@\n", optionEntries(model.globalOptions));
  // The block placeholders are matched together with their line break, since the blocks bring
  // their own; each must therefore end its line in the template.
  replaceAll(page, "@COMMANDS@\n", commandSections(model));
  replaceAll(page, "@EXIT_STATUS@\n", exitStatus(facts));
  replaceAll(page, "@VERSION@", roffEscape(facts.version));
  replaceAll(page, "@DATE@", roffEscape(facts.date));
  // These values are inserted as they stand, unlike version and date, so they must already be
  // valid roff.
  for (const auto& [name, value] : facts.values) replaceAll(page, "@" + name + "@", value);
  return page;
}

std::string udevRule(const std::string& templ, std::uint32_t vidpid) {
  std::string rule = templ;
  // The vendor is the upper half of the number: 0x1234ABCD gives "1234" here and "abcd" for the
  // product.
  replaceAll(rule, "@VENDOR@", strprintf("%04x", static_cast<unsigned>(vidpid >> 16)));
  replaceAll(rule, "@PRODUCT@", strprintf("%04x", static_cast<unsigned>(vidpid & 0xFFFFu)));
  return rule;
}

}  // namespace qrv::docs
