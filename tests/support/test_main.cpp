// Test entry: registers the main thread and points the application's home
// folder at a fresh temporary folder that is removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"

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
  return rc;
}
