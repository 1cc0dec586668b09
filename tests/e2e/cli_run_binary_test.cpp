// The test helper that runs programs: output capture, exit status, standard
// input, environment, working directory, time-out and signals. Other
// end-to-end tests rely on it, so its own faults must show here first.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "support/RunBinary.h"

namespace {

using qrv::test::ChildProcess;
using qrv::test::RunOptions;
using qrv::test::runProgram;

// Checks runProgram and ChildProcess against small system programs whose behaviour is known in
// advance. runProgram starts a program, feeds it and waits for its end; ChildProcess splits this
// up, so a test can send a signal before finish collects the result. A child ended by a signal is
// reported as 128 plus the signal number.
TEST(RunBinary, SeparatesOutputsAndReportsExitStatus) {
  const auto r = runProgram("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(r.signaled);
}

TEST(RunBinary, PassesArgumentsWithoutAShell) {
  // A shell would split the blank, expand the star and replace $HOME; unchanged output shows that
  // none of this happened.
  const auto r = runProgram("/bin/echo", {"a b", "*", "$HOME"});
  EXPECT_EQ(r.out, "a b * $HOME\n");
}

TEST(RunBinary, FeedsStandardInputThenEndOfFile) {
  RunOptions o;
  o.stdinText = "yes\nsecond line\n";
  EXPECT_EQ(runProgram("/bin/cat", {}, o).out, "yes\nsecond line\n");
  // Without text the child reads end-of-file at once instead of waiting.
  EXPECT_EQ(runProgram("/bin/cat", {}).out, "");
}

TEST(RunBinary, LargeOutputAndUnreadInputDoNotBlock) {
  RunOptions o;
  // One MiB of unread input and 300000 bytes of output both exceed a default Linux pipe buffer of
  // 64 KiB, so finishing one stream before serving the other could block for good.
  o.stdinText = std::string(1 << 20, 'x');  // the child never reads it and exits
  const auto r = runProgram("/usr/bin/head", {"-c", "300000", "/dev/zero"}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 300000u);
}

TEST(RunBinary, EnvironmentAdditionsAndRemovals) {
  setenv("QRV_RUNBINARY_PARENT", "kept", 1);
  setenv("QRV_RUNBINARY_GONE", "parent", 1);
  RunOptions o;
  o.env = {{"QRV_RUNBINARY_ADDED", "v=1"}, {"QRV_RUNBINARY_PARENT", "replaced"}};
  o.unsetEnv = {"QRV_RUNBINARY_GONE"};
  const auto r = runProgram("/usr/bin/env", {}, o);
  // The parent's variables are removed before the checks, so they do not leak into later tests.
  unsetenv("QRV_RUNBINARY_PARENT");
  unsetenv("QRV_RUNBINARY_GONE");
  EXPECT_NE(r.out.find("\nQRV_RUNBINARY_ADDED=v=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QRV_RUNBINARY_PARENT=replaced\n"), std::string::npos);
  EXPECT_EQ(r.out.find("QRV_RUNBINARY_PARENT=kept"), std::string::npos);
  EXPECT_EQ(r.out.find("QRV_RUNBINARY_GONE"), std::string::npos);
}

TEST(RunBinary, WorkingDirectory) {
  RunOptions o;
  o.workDir = "/proc";
  EXPECT_EQ(runProgram("/bin/pwd", {}, o).out, "/proc\n");
}

TEST(RunBinary, TimeOutKillsTheChild) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  const auto r = runProgram("/bin/sleep", {"30"}, o);
  // The time-out shows as a kill too: SIGKILL is 9, so the code is 137.
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
}

TEST(RunBinary, SignalReachesABackgroundChild) {
  ChildProcess child("/bin/sleep", {"30"});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.signal(SIGTERM));
  const auto r = child.finish();
  // timedOut stays false because the test sent the signal, not the time limit; SIGTERM is 15,
  // giving 143.
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
}

TEST(RunBinary, MissingProgramIsReportedAsExit127) {
  const auto r = runProgram("/nonexistent/qrv-program", {});
  EXPECT_EQ(r.exitCode, 127);
  // The message tells a failed start from a program that itself exits with 127.
  EXPECT_NE(r.err.find("exec failed"), std::string::npos);
}

}  // namespace
