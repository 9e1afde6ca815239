// display-image-double: the display-image double as a program. It prints its
// port and serves until it is stopped (SIGINT or SIGTERM). "--picture
// <network>/<user> <file>" (repeatable) gives a user a picture; "--folder DIR"
// keeps the pictures users upload in DIR, so that a double started again
// serves them (over a --picture of the same user).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "display_image_double/display_image_double.h"

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  display_image_double::DisplayImageDouble server;
  if (server.port() <= 0) {
    std::fprintf(stderr, "display-image-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--picture") == 0 && i + 2 < argc) {
      std::ifstream in(argv[i + 2], std::ios::binary);
      server.setPicture(argv[i + 1], std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
      i += 2;
    }
  }
  if (!folder.empty() && !server.keepPicturesIn(folder)) {
    std::fprintf(stderr, "display-image-double: cannot keep pictures in %s\n", folder.c_str());
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
