// child-reports NAME LOG [NAME LOG...]: the reader of tests/support/
// child_reports.h for a test that is a script (the run script's walk): reads
// each stopped program's log, copies its sanitizer reports to stderr and
// exits 1 when any log holds one, 0 when none does.
#include <cstdio>

#include "child_reports.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: child-reports NAME LOG [NAME LOG...]\n");
    return 2;
  }
  int reports = 0;
  for (int i = 1; i + 1 < argc; i += 2) reports += testsupport::checkChildLog(argv[i], argv[i + 1]);
  return reports > 0 ? 1 : 0;
}
