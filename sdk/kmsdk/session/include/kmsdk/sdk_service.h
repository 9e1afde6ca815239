// The SDK service: the object behind the application's SDK handle. It owns
// the SDK queue, the SDK system and the machine that runs it on a thread of
// its own, and turns start and stop into the machine's requests.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "kcl/sf/service.h"
#include "kmsdk/sdk_system.h"

namespace kmsdk {

struct sdk_machine;

// Installs the system's parts (registration, session table, handlers) after
// the system is built and before its machine starts.
using system_composer = std::function<void(system&)>;
// The program's own parts (kmsdk/system_registration.h).
void compose_system(system& s);

class service final : public kcl::sf::service {
 public:
  // Raises kcl::exception "the required service version is not supported"
  // for a required major version above the SDK's (1); whatever was built is
  // released first.
  explicit service(const create_info_ex& info, const system_composer& compose = compose_system);
  // Closes the queue, waits for the machine's thread to end (the current
  // state's exit runs), then deletes the system. Never from the machine's
  // own thread.
  ~service() override;

  // Runs the machine once on the caller's thread. With a thread of its own
  // the machine may be driven so only when "ForceSingleThreadStateMachine"
  // is set; otherwise raises "invalid call to pump_messages()".
  bool pump_messages() override;

  // Posts api::start behind everything queued.
  void start();
  // Posts api::stop ahead of everything queued and waits until the machine
  // has reached its final state. A later stop returns at once. On the main
  // thread the main run loop (the SDK's timers) turns meanwhile.
  void stop();

  system* get_system() const { return system_.get(); }
  // Nothing attaches an extra renderer.
  bool extra_render_enabled() const { return false; }

 private:
  void release_parts();

  std::unique_ptr<system> system_;
  std::unique_ptr<sdk_machine> machine_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kmsdk
