// file-relay-double: the file relay double as a program. It prints its port
// and serves until it is stopped (SIGINT or SIGTERM). "--folder DIR" keeps the
// files in DIR; "--rate N" limits downloads to N bytes a second.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_relay_double/file_relay_double.h"

int main(int argc, char** argv) {
  std::string folder;
  file_relay_double::Knobs knobs;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--rate") == 0) knobs.bytesPerSecond = std::strtoll(argv[i + 1], nullptr, 10);
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  file_relay_double::FileRelayDouble relay(folder);
  if (relay.port() <= 0) {
    std::fprintf(stderr, "file-relay-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  relay.setKnobs(knobs);
  std::printf("%d\n", relay.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
