// Writes the manual page and the shell completions of qrv_prog7 from its
// command table, at build time:
//
//   qrv_make_docs OUT_DIR TEMPLATE_DIR DATE
//
// OUT_DIR receives qrv_prog7.1, qrv_prog7.bash, _qrv_prog7 (zsh),
// qrv_prog7.fish and the udev rule 70-qrv-prog7.rules (for the programmer's
// USB numbers), from qrv_prog7.1.in and 70-qrv-prog7.rules.in in
// TEMPLATE_DIR. DATE (YYYY-MM-DD) goes into the page's title line.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/Constants.h"
#include "cli/parse/CommandTable.h"
#include "cli/procedures/ProgrammerProbe.h"
#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/StopSignal.h"
#include "tools/docs/Completion.h"
#include "tools/docs/ManPage.h"

namespace {

namespace fs = std::filesystem;
using L = qrv::QRVProgMessageLanguage;

constexpr const char* kProgram = "qrv_prog7";

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "qrv_make_docs: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qrv_make_docs OUT_DIR TEMPLATE_DIR DATE\n";
    return 2;
  }
  const fs::path out_dir = argv[1];
  const fs::path templates = argv[2];
  const auto templ = readFile(templates / "qrv_prog7.1.in");
  const auto rule = readFile(templates / "70-qrv-prog7.rules.in");
  if (!templ || !rule) {
    std::cerr << "qrv_make_docs: cannot read the templates in " << templates << "\n";
    return 1;
  }
  // The release table: the maintenance commands of a developer build are not
  // for users.
  const qrv::cli::ArgumentParser table = qrv::cli::buildCommandTable(kProgram, false);
  const qrv::docs::DocModel model = qrv::docs::buildDocModel(table, kProgram);

  qrv::docs::ManPageFacts facts;
  facts.version = qrv::cli::MY_VERSION;
  facts.date = argv[3];
  facts.exitCodes = qrv::docs::catalogueExitCodes();
  facts.signalBase = qrv::SIGNAL_EXIT_BASE;
  facts.signalExitText = L::STRING_EXIT_CODE_SIGNAL;
  facts.values = {
      {"HELP_URL", qrv::cli::HELP_URL},
      {"VIDPID_DEFAULT", qrv::strprintf("0x%08X", qrv::cli::PROGRAMMER_VIDPID_DEFAULT)},
  };

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  const bool ok = writeFile(out_dir / "qrv_prog7.1", qrv::docs::manPage(model, *templ, facts)) &&
                  writeFile(out_dir / "qrv_prog7.bash", qrv::docs::bashCompletion(model)) &&
                  writeFile(out_dir / "_qrv_prog7", qrv::docs::zshCompletion(model)) &&
                  writeFile(out_dir / "qrv_prog7.fish", qrv::docs::fishCompletion(model)) &&
                  writeFile(out_dir / "70-qrv-prog7.rules",
                            qrv::docs::udevRule(*rule, qrv::cli::PROGRAMMER_VIDPID_DEFAULT)) &&
                  // The README's table, to paste when a code is added.
                  writeFile(out_dir / "exit-codes.md",
                            qrv::docs::exitCodeMarkdown(facts.exitCodes, facts.signalBase,
                                                        facts.signalExitText));
  return ok ? 0 : 1;
}
