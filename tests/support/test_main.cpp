// GoogleTest's main for our test programs, with the tests on a thread of
// their own. GoogleTest on Windows gives each thread that reports a result a
// watcher thread, which waits for that thread's end; the main thread's
// watcher was still waiting when the process ended, and Wine 8's 32-bit side,
// ending a thread that waits in its server, now and then faults there on a
// busy machine: the tests passed, yet the loader died of SIGSEGV. On a thread
// that ends first, every watcher ends by itself (support/run_marker.c waits
// for that under Wine).
#include <gtest/gtest.h>

#include <thread>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = 1;
  std::thread tests([&result] { result = RUN_ALL_TESTS(); });
  tests.join();
  return result;
}
