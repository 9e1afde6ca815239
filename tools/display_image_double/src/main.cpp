// display-image-double: the display-image double as a program. It prints its
// port and serves until it is stopped (SIGINT or SIGTERM). "--picture
// <network>/<user> <file>" (repeatable) gives a user a picture.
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
  for (int i = 1; i + 2 < argc; i += 3) {
    if (std::strcmp(argv[i], "--picture") != 0) continue;
    std::ifstream in(argv[i + 2], std::ios::binary);
    server.setPicture(argv[i + 1], std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
