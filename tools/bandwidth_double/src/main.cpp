// The bandwidth-test double as a program: serves on 127.0.0.1, prints its
// port, runs until interrupted.
#include <csignal>
#include <cstdio>
#include <thread>

#include "bandwidth_double/bandwidth_double.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  bwdouble::BandwidthDouble server;
  std::printf("bandwidth-double listening on 127.0.0.1:%u\n", server.port());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
