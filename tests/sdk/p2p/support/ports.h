// Port helpers for the engine tests: the engine's port counter starts at a
// random place in each test, so test runs in parallel processes (which would
// otherwise all count from the same unseeded start) do not share ports.
#pragma once

#include <memory>
#include <random>

#include "p2p/config.h"

namespace p2ptest {

inline void randomPortCounter() {
  std::random_device random;
  const auto start = p2p::P2PCEConfig::kFirstPort + random() % (p2p::P2PCEConfig::kLastPort - p2p::P2PCEConfig::kFirstPort);
  p2p::P2PCEConfig::setInstance(std::make_shared<p2p::P2PCEConfig>(static_cast<uint16_t>(start)));
}

}  // namespace p2ptest
