// The relay double as a program: serves on 127.0.0.1, prints its TCP port,
// runs until interrupted.
#include <csignal>
#include <cstdio>
#include <thread>

#include "relay_double/relay_double.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  relaydouble::RelayDouble relay;
  std::printf("relay-double listening on %s:%u\n", relaydouble::RelayDouble::kHost, relay.tcpPort());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
