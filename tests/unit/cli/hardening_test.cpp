// The run guard and the options file reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "cli/App.h"
#include "cli/Driver.h"
#include "cli/procedures/OptionsFile.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "packages/SafeFile.h"

namespace qrv::cli {
namespace {

// Captures the run's output sink for one test.
class CapturedOutput {
 public:
  CapturedOutput() { out().setStream(text_); }
  ~CapturedOutput() {
    // The sink has to leave text_ before this object goes, or the next write would reach a
    // destroyed stream.
    out().setStream(std::cout);
    // A body may throw with discard still switched on; clearing it here keeps that setting out of
    // the next case.
    out().setDiscard(false);
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RunGuard, AnEscapingExceptionEndsTheRunWithOneErrorAndItsCode) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int code;
    // A null pointer means the run must print nothing at all.
    const char* shown;
  } cases[] = {
      {"out of memory", []() -> int { throw std::bad_alloc(); },
       QRVProgMessage::NUMBER_ERROR_FAIL_VALUE, "internal failure"},
      {"library failure", []() -> int { throw std::runtime_error("boom"); },
       QRVProgMessage::NUMBER_ERROR_FAIL_VALUE, "boom"},
      {"inside the silent check",
       []() -> int {
         // The row still expects "too long" in the capture, so discard must be off again by the
         // time the error is printed.
         out().setDiscard(true);
         throw std::length_error("too long");
       },
       QRVProgMessage::NUMBER_ERROR_FAIL_VALUE, "too long"},
      {"ordinary end", []() -> int { exitRun(5); }, 5, nullptr},
      {"success", [] { return 0; }, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so the text starts empty and the sink is restored before the next
    // one.
    CapturedOutput captured;
    EXPECT_EQ(runGuarded(c.body), c.code);
    if (c.shown) {
      EXPECT_NE(captured.text().find(c.shown), std::string::npos) << captured.text();
      // One error box with one message line.
      EXPECT_EQ(occurrences(captured.text(), "***ERROR***"), 1u) << captured.text();
      // This holds for the "boom" and "too long" rows too: the fixed words stand beside the
      // exception's own text.
      EXPECT_EQ(occurrences(captured.text(), "internal failure"), 1u) << captured.text();
    } else {
      EXPECT_EQ(captured.text(), "");
    }
  }
}

TEST(OptionsText, OnlySmallShallowObjectsAreUsed) {
  // The brackets balance, so the text is well-formed JSON and its depth of 2000 arrays is the
  // reason to refuse it.
  std::string deep = "{\"a\": ";
  for (int i = 0; i < 2000; ++i) deep += "[";
  deep += std::string(2000, ']') + "}";
  // The value alone has the maximum size; the nine characters around it put the text over the
  // limit.
  std::string big = "{\"a\": \"" + std::string(MAX_OPTIONS_FILE_SIZE, 'x') + "\"}";
  struct Case {
    std::string text;
    bool used;
  } cases[] = {
      {R"({"uart_sapi_sped": 460800, "theme": "dark", "n": null})", true},
      {R"({"list": [1, 2], "map": {"k": "v"}})", true},  // one level below the object
      {R"({"list": [[1]]})", false},
      {R"({"map": {"k": {"k": 1}}})", false},
      {deep, false},
      {big, false},
      {"[460800]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, as two of the texts run to thousands.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(parseOptionsText(c.text).has_value(), c.used);
  }
}

}  // namespace
}  // namespace qrv::cli
