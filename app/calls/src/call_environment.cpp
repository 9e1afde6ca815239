// The call layer's seams and their defaults.
#include "calls/call_environment.h"

#include "ui/application.h"

#include "fnd/run_loop.h"

namespace calls {

namespace {

CallEnvironment& callEnvironmentStorage() {
  static CallEnvironment environment;
  return environment;
}

// Only empty members are filled, so install() accepts an environment with a single replacement and
// the rest still work.
void fillCallEnvironmentDefaults(CallEnvironment& e) {
  if (!e.isApplicationInBackground) {
    e.isApplicationInBackground = [] { return ui::Application::shared().state() == ui::ApplicationState::Background; };
  }
  if (!e.remoteFeatureBits) e.remoteFeatureBits = [] { return uint32_t{0}; };
  if (!e.spinRunLoop) e.spinRunLoop = [](fnd::Ms slice) { fnd::RunLoop::current().runFor(slice); };
}

}  // namespace

// Refilling on each call is what completes reset(), which leaves the functions empty. The
// reference is to the shared object, so a later install() shows through it.
CallEnvironment& CallEnvironment::current() {
  CallEnvironment& e = callEnvironmentStorage();
  fillCallEnvironmentDefaults(e);
  return e;
}

void CallEnvironment::install(CallEnvironment environment) {
  fillCallEnvironmentDefaults(environment);
  callEnvironmentStorage() = std::move(environment);
}

void CallEnvironment::reset() { callEnvironmentStorage() = CallEnvironment{}; }

}  // namespace calls
