// The silent update check in front of device commands: which commands of
// the real table run it, that its output is discarded, that a failed check
// ends the run before the command, and that a passed one hands over to the
// command with its output restored.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/App.h"
#include "cli/parse/CommandTable.h"
#include "cli/procedures/UpdateCheck.h"
#include "console/Output.h"

namespace qrv::cli {
namespace {

using Strings = std::vector<std::string>;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Stands in for the update procedure. It records the call and, like a failed
// check, ends the run, so that the command's own handler never runs behind it.
struct CheckRecorder {
  static constexpr int kExit = 37;
  static inline int calls = 0;
  static inline bool discardedDuringCheck = false;
  static void failOffline(const ParsedArgs&) {
    ++calls;
    discardedDuringCheck = out().discarding();
    out().print("UPDATE-CHECK-OUTPUT");
    exitRun(kExit);
  }
  static void passQuietly(const ParsedArgs&) {
    ++calls;
    discardedDuringCheck = out().discarding();
    out().print("UPDATE-CHECK-OUTPUT");
  }
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CheckRecorder::calls = 0;
    CheckRecorder::discardedDuringCheck = false;
    out().setStream(captured_);
  }
  void TearDown() override {
    replaceUpdateProcedure(previous_);
    out().setStream(std::cout);
    out().setDiscard(false);
  }
  // Runs the command's action as the driver does; the exit code it ends with.
  static int run(const ArgumentParser& top, const Strings& args) {
    const ParseOutcome o = top.parse(args);
    EXPECT_EQ(o.kind, ParseOutcome::Kind::Run) << o.text;
    try {
      o.action(o.args);
    } catch (const Exit& e) {
      return e.code;
    }
    return 0;
  }

  std::ostringstream captured_;
  UpdateProcedure previous_ = replaceUpdateProcedure(&CheckRecorder::failOffline);
};

// Which commands of the real table run the check. A command that does not
// run it goes on to its own handler, so the cases only name inputs that
// fail at once and touch nothing (missing ports, files and folders).
TEST_F(UpdateCheckTest, RunsForDeviceCommandsThatNameADevice) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  ScopedEnv profile("QRV_PROG7_UPDATE_PROFILE", "/nonexistent/qrv-profile.json");
  struct Case {
    Strings args;
    std::optional<std::string> setting;  // QRV_PROG7_UPDATE_CHECK
    bool checked;
  };
  const std::vector<Case> cases = {
      {{"info", "-d", "/nonexistent/qrv-port"}, std::nullopt, true},
      {{"info", "-d", "/nonexistent/qrv-port"}, "1", true},
      {{"info", "-d", "/nonexistent/qrv-port"}, "0", false},
      {{"flashProduct", "-d", "/nonexistent/qrv-port"}, std::nullopt, true},
      {{"fileInfo", "/nonexistent/qrv.pkqrv"}, std::nullopt, false},
      {{"fileGenKey", "/proc/qrv-nonexistent/keys"}, std::nullopt, false},
      {{"chipSupport", "-d", "/nonexistent/qrv-port"}, std::nullopt, true},
      {{"update", "-d", "/nonexistent/qrv-port"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QRV_PROG7_UPDATE_CHECK", c.setting);
    CheckRecorder::calls = 0;
    captured_.str("");
    const int code = run(top, c.args);
    const std::string what =
        c.args.front() + " with QRV_PROG7_UPDATE_CHECK=" + c.setting.value_or("(unset)");
    EXPECT_EQ(CheckRecorder::calls, c.checked ? 1 : 0) << what;
    if (c.checked) {
      EXPECT_TRUE(CheckRecorder::discardedDuringCheck) << what;
      EXPECT_EQ(code, CheckRecorder::kExit) << what;
      EXPECT_EQ(captured_.str().find("UPDATE-CHECK-OUTPUT"), std::string::npos)
          << what << ": the check's own output stays hidden";
      EXPECT_NE(captured_.str().find("The update check before \"" + c.args.front() +
                                     "\" failed: exit code 37. To run without it, set "
                                     "QRV_PROG7_UPDATE_CHECK=0."),
                std::string::npos)
          << what << ": a failed check says so in one line\n"
          << captured_.str();
    } else {
      EXPECT_NE(captured_.str(), "") << what << ": the command's own output shows";
    }
    EXPECT_FALSE(out().discarding()) << what;
  }
}

TEST_F(UpdateCheckTest, PassedCheckHandsOverToTheCommandWithOutputRestored) {
  replaceUpdateProcedure(&CheckRecorder::passQuietly);
  ScopedEnv env("QRV_PROG7_UPDATE_CHECK", std::nullopt);
  static bool handlerSawDiscard = true;
  static int handlerCalls = 0;
  handlerCalls = 0;
  ArgumentParser top("prog", "");
  commomAllFun(top.addCommand("probe", "", ""), [](const ParsedArgs&) {
    ++handlerCalls;
    handlerSawDiscard = out().discarding();
    out().print("COMMAND-OUTPUT");
  });
  EXPECT_EQ(run(top, {"probe", "-d", "X"}), 0);
  EXPECT_EQ(CheckRecorder::calls, 1);
  EXPECT_TRUE(CheckRecorder::discardedDuringCheck);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_FALSE(handlerSawDiscard);
  EXPECT_EQ(captured_.str(), "COMMAND-OUTPUT\n");
}

}  // namespace
}  // namespace qrv::cli
