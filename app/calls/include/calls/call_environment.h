// What the call layer learns from the layers above it: the application's
// state and the account's remote feature bits; and how it spins the main
// loop while it waits for the SDK. The launch installs the first two; every
// seam has a working default. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fnd/clock.h"

namespace calls {

struct CallEnvironment {
  // True while the application runs in the background. Default: the UI
  // application's state.
  std::function<bool()> isApplicationInBackground;
  // The account's remote feature bits (bit 1: phone calls allowed). Default 0.
  std::function<uint32_t()> remoteFeatureBits;
  // Serves the current loop for at most the given time (the waits of
  // shutdown and of resigning active). Default: RunLoop::current().runFor.
  std::function<void(fnd::Ms)> spinRunLoop;

  // The installed environment, defaults filled in for any empty member.
  static CallEnvironment& current();
  // Replaces the environment; empty members get their defaults.
  static void install(CallEnvironment environment);
  // Back to the defaults (tests).
  static void reset();
};

}  // namespace calls
