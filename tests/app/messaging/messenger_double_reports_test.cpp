// Problem reports the messenger double writes to a folder: each report a
// file of its own, also when the folder holds the reports of earlier runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "messenger_double/messenger_double.h"

namespace messenger_double {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RecordedRequest report(const std::string& body) {
  RecordedRequest request;
  request.method = "POST";
  request.path = "/upload";
  request.query = "user=ann";
  request.headers = {{"Content-Type", "text/plain"}};
  request.body = body;
  return request;
}

class ProblemReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/problem-reports-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// Two runs of the double each save one report into the same folder (the
// second run starts with nothing but the folder): two files, the first
// report kept as it was written; a gap left by a removed file is filled
// before a new number is taken; the folder is made when missing.
TEST_F(ProblemReportFiles, EachReportKeepsAFileOfItsOwnAcrossRuns) {
  const fs::path folder = root_ / "reports";
  const fs::path first = saveProblemReport(folder, report("the first run's report"));
  const fs::path second = saveProblemReport(folder, report("the second run's report"));
  EXPECT_EQ(first, folder / "report-1.txt");
  EXPECT_EQ(second, folder / "report-2.txt");
  EXPECT_EQ(readFile(first), "POST /upload?user=ann\nContent-Type: text/plain\n\nthe first run's report");
  EXPECT_EQ(readFile(second), "POST /upload?user=ann\nContent-Type: text/plain\n\nthe second run's report");

  fs::remove(first);
  EXPECT_EQ(saveProblemReport(folder, report("third")), folder / "report-1.txt");
  EXPECT_EQ(saveProblemReport(folder, report("fourth")), folder / "report-3.txt");
  EXPECT_EQ(readFile(second), "POST /upload?user=ann\nContent-Type: text/plain\n\nthe second run's report");
}

// A folder that cannot be made (a file stands in its place) gives no path.
TEST_F(ProblemReportFiles, AFolderThatCannotBeMadeSavesNothing) {
  const fs::path blocker = root_ / "reports";
  std::ofstream(blocker) << "a file, not a folder";
  EXPECT_TRUE(saveProblemReport(blocker, report("lost")).empty());
  EXPECT_EQ(readFile(blocker), "a file, not a folder");
}

}  // namespace
}  // namespace messenger_double
