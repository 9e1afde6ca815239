// messenger-double: the messenger web-service double as a program. It plays
// the demo account, prints its port and serves on 127.0.0.1 until it is
// stopped (SIGINT or SIGTERM).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "messenger_double/messenger_double.h"

int main(int argc, char** argv) {
  messenger_double::MessengerDouble::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--user") == 0) options.user = argv[i + 1];
  }

  // Block the stop signals before any server thread starts, so that only the
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  messenger_double::MessengerDouble service(options);
  if (service.port() <= 0) {
    std::fprintf(stderr, "messenger-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  service.playDemo();

  std::printf("%d\n", service.port());
  std::fflush(stdout);
  // The double's clock follows the wall clock in whole seconds, which plays
  // the demo's presence changes.
  const timespec second{1, 0};
  while (sigtimedwait(&stopSignals, nullptr, &second) < 0) service.advanceClock(std::chrono::seconds(1));
  return 0;
}
