// The bandwidth-test double as a program: serves on the given address and
// port (default 127.0.0.1 and a free port), prints where, runs until
// interrupted. Usage: bandwidth-double [address [port]]
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bandwidth_double/bandwidth_double.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  in_addr address{};
  address.s_addr = htonl(0x7F000001);
  if (argc > 1 && inet_pton(AF_INET, argv[1], &address) != 1) {
    std::fprintf(stderr, "bandwidth-double: not an IPv4 address: %s\n", argv[1]);
    return 2;
  }
  const long port = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "bandwidth-double: not a port: %s\n", argv[2]);
    return 2;
  }
  bwdouble::BandwidthDouble server(ntohl(address.s_addr), static_cast<uint16_t>(port));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  std::printf("bandwidth-double listening on %s:%u\n", text, server.port());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
