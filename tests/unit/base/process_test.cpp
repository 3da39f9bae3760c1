/*
 * Tests run_process, which starts a program with arguments and an optional environment and returns
 * a Result holding its standard output, its standard error and how it ended. The four tests cover
 * draining both streams, telling a signal from an exit, isolating the child's environment, input
 * and descriptors, and the errors returned when the program cannot be started.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/process.h"

namespace velto {
namespace {

TEST(RunProcess, CollectsBothStreamsAndTheExitStatus) {
  // More than a pipe holds on both streams at once: the reader must drain them together.
  auto r = run_process("/bin/sh", {"-c",
                                   "i=0; while [ $i -lt 20000 ]; do echo out-line-$i; "
                                   "echo err-line-$i >&2; i=$((i+1)); done; exit 7"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->exited_with(7));
  // "out-line-0\n" is 11 bytes, so the first two lines take exactly 22 bytes and must arrive in
  // order.
  EXPECT_EQ(r->out.substr(0, 22), "out-line-0\nout-line-1\n");
  // Each err line is as long as its out line, so equal totals mean neither stream lost data.
  EXPECT_EQ(r->err.size(), r->out.size());
  EXPECT_NE(r->err.find("err-line-19999\n"), std::string::npos);
}

TEST(RunProcess, TellsASignalFromAnExit) {
  auto r = run_process("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, ProcessOutput::End::Signaled);
  // For a signaled end, code holds the signal number, and SIGTERM is 15 on Linux.
  EXPECT_EQ(r->code, 15);
  EXPECT_FALSE(r->exited_with(0));
}

TEST(RunProcess, GivesExactlyTheEnvironmentNullInputAndNoOtherDescriptors) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  auto r = run_process("/bin/sh",
                       {"-c",
                        "cat /proc/$$/environ | tr '\\0' ' '; readlink /proc/$$/fd/0; "
                        "[ -e /proc/$$/fd/" +
                            std::to_string(leaked) +
                            " ] && echo leaked; "
                            "read line && echo read:$line; exit 0"},
                       {"ONLY=this"});
  ::close(leaked);
  ASSERT_TRUE(r.ok());
  // This is only the one variable, then /dev/null as fd 0. There is no "leaked" line, and read
  // hits end of input, so no "read:" line appears.
  EXPECT_EQ(r->out, "ONLY=this /dev/null\n");
}

TEST(RunProcess, FailsWhenTheProgramCannotStart) {
  auto r = run_process("/nonexistent/tool", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "No such file or directory");
  // An argument with an embedded NUL cannot pass through exec, so it is refused as invalid.
  auto nul = run_process("/bin/echo", {std::string("a\0b", 3)});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "Invalid argument");
}

}  // namespace
}  // namespace velto
