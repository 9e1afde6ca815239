// The STUN double as a program: binds its own ports on 127.0.0.1 and
// 127.0.0.2 and holds them, prints the primary address, answers every
// request correctly, runs until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "stun_double.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  fakes::StunDouble stun;
  std::printf("stun-double listening on %s\n", stun.serverText().c_str());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
