// content-double: the content-delivery double as a program. Prints its port
// and serves until it is stopped (SIGINT or SIGTERM). "--file PATH TEXT"
// serves TEXT at PATH, "--file-from PATH FILE" the bytes of FILE (a site
// icon, say); each may be given more than once.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "content_double/content_double.h"

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  content_double::ContentDouble server;
  if (server.port() <= 0) {
    std::fprintf(stderr, "content-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  for (int i = 1; i + 2 < argc; i += 3) {
    if (std::strcmp(argv[i], "--file") == 0) server.setFile(argv[i + 1], argv[i + 2]);
    if (std::strcmp(argv[i], "--file-from") == 0) {
      std::ifstream in(argv[i + 2], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "content-double: cannot read %s\n", argv[i + 2]);
        return 1;
      }
      server.setFile(argv[i + 1], std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
