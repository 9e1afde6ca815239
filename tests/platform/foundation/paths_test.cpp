// Paths: folders under the home are created on demand; the resource folder
// comes from setResources, then the environment, then the built-in path.
#include "fnd/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fnd {
namespace {

// Checks the folder lookups against a throwaway home and the resource lookup against its three
// possible origins. Both tests change process-wide state, the home folder in one and the resource
// override plus an environment variable in the other, so each restores or clears it at its end.
TEST(Paths, FoldersLiveUnderHomeAndAreCreated) {
  const std::filesystem::path original = Paths::home();
  const std::filesystem::path home = original / "tmp" / "paths-test-home";
  std::filesystem::remove_all(home);
  Paths::setHome(home);
  EXPECT_EQ(Paths::home(), home);
  EXPECT_TRUE(std::filesystem::is_directory(home));
  struct Case {
    std::filesystem::path (*get)();
    std::filesystem::path relative;
  } cases[] = {
      {&Paths::documents, "Documents"},
      {&Paths::library, "Library"},
      {&Paths::caches, "Library/Caches"},
      {&Paths::preferences, "Library/Preferences"},
      {&Paths::logs, "Library/Logs"},
      {&Paths::tmp, "tmp"},
  };
  // The preferences path alone creates nothing.
  EXPECT_EQ(Paths::preferencesPath(), home / "Library/Preferences");
  EXPECT_FALSE(std::filesystem::exists(home / "Library"));
  // The order of the cases matters, because each folder must be missing just before its getter
  // runs. Asking for Library/Caches ahead of Library would create the parent too and fail the
  // Library case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_FALSE(std::filesystem::exists(home / c.relative));
    std::filesystem::path dir = c.get();
    EXPECT_EQ(dir, home / c.relative);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
  }
  Paths::setHome(original);
  std::filesystem::remove_all(home);
}

TEST(Paths, ResourceFolderPrecedence) {
  Paths::setResources({});
  const std::filesystem::path builtIn = Paths::resources();
  EXPECT_EQ(builtIn.filename(), "resources");

  ASSERT_EQ(setenv("MESSENGER_RESOURCES", "/from/env", 1), 0);
  EXPECT_EQ(Paths::resources(), "/from/env");
  Paths::setResources("/set/by/code");
  EXPECT_EQ(Paths::resources(), "/set/by/code");
  // An empty path clears the override instead of becoming the answer, so the environment variable
  // shows through again.
  Paths::setResources({});
  EXPECT_EQ(Paths::resources(), "/from/env");
  unsetenv("MESSENGER_RESOURCES");
  EXPECT_EQ(Paths::resources(), builtIn);
}

}  // namespace
}  // namespace fnd
