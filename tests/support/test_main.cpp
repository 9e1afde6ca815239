// Test entry: registers the main thread and points the application's home
// folder at a fresh temporary folder that is removed afterwards.
//
// The process then ends as the messenger program does, without running the
// destructors of process-wide objects: threads of a composition a test made
// (the SDK's service and network threads, detached workers) may still be
// using them. The checks the sanitizers would make at exit run first: the
// leak check, and under ThreadSanitizer the count of the reports it printed
// (its own exit code is set by an at-exit step that this way of ending skips).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "child_reports.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define MESSENGER_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define MESSENGER_TEST_LEAK_CHECK 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define MESSENGER_TEST_THREAD_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MESSENGER_TEST_THREAD_REPORTS 1
#endif
#endif

#ifdef MESSENGER_TEST_THREAD_REPORTS
#include <atomic>

namespace {
std::atomic<int> gThreadReports{0};
// ThreadSanitizer's exit code when it has reported (its exitcode option).
constexpr int kThreadReportExit = 66;
}  // namespace

// ThreadSanitizer calls this hook for every report it prints; a suppressed
// report is not printed and not counted.
extern "C" void __tsan_on_report(const void*) { gThreadReports.fetch_add(1); }
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "messenger-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) return 2;
  std::filesystem::path home(made);
  fnd::Paths::setHome(home);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
#ifdef MESSENGER_TEST_LEAK_CHECK
  // Reports leaks and, when there are any, exits with the sanitizer's code.
  __lsan_do_leak_check();
#endif
  if (const int reports = testsupport::childSanitizerReports().load(); reports > 0) {
    std::cerr << "Programs the tests started printed " << reports << " sanitizer report(s): the run fails\n";
    if (rc == 0) rc = 1;
  }
#ifdef MESSENGER_TEST_THREAD_REPORTS
  if (const int reports = gThreadReports.load(); reports > 0) {
    std::cerr << "ThreadSanitizer printed " << reports << " report(s): the run fails\n";
    rc = kThreadReportExit;
  }
#endif
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(rc);
}
