// The sipp scenario files of the signalling tests, read from the source tree.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "source_tree.h"

// The text of tests/integration/sip/<name>.
inline std::string scenario(const char* name) {
  std::ifstream in(testsupport::sourcePath(std::string("tests/integration/sip/") + name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
