/*
 * Tests the base runtime pieces: Result and Status carrying a value or an error, a log sink that
 * receives each printed line whole, and run_on_thread_and_join, which runs a callable on a new
 * thread with a requested name and stack size and reports failure to start as a Status.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "base/thread.h"

namespace velto {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<int> good = 7;
  Result<int> bad = err("no");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "no");
  // A default-constructed Status means success.
  Status fine;
  Status failed = err("broken");
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ(failed.error().text(), "broken");
}

TEST(Log, SinkReceivesWholeLines) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  print_stderr("first line");
  print_stderr("second: with error");
  // The sink captures a local vector by reference, so it must be cleared before the test returns
  // or later log output would write through a dangling reference.
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second: with error"}));
}

TEST(Thread, JoinedThreadRunsWithRequestedStackAndName) {
  size_t stack = 0;
  std::string name;
  Status st = run_on_thread_and_join({"velto-ctx", 8 * 1024 * 1024}, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  ASSERT_TRUE(st.ok());
  // Only a lower bound is checked, because the thread may be given more stack than requested.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "velto-ctx");
}

TEST(Thread, ImpossibleStackSizeIsAnError) {
  std::atomic<bool> ran{false};
  // A one-byte stack is below what pthreads accepts, so thread creation fails and the body must
  // never run.
  Status st = run_on_thread_and_join({"", 1}, [&] { ran = true; });
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velto
