// Checks that each construction of a table raises std::runtime_error with
// its text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace kmsdktest {

struct FailureCase {
  std::function<void()> make;
  const char* text;
};

inline void expect_failure_texts(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "no failure: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace kmsdktest
