// The SDK service: construction with the version check, start and stop, the
// hand-driven pump, and destruction.
#include "kmsdk/sdk_service.h"

#include "kcl/exception.h"
#include "kcl/settings.h"
#include "rmc_audio/rmc_audio.h"
#include "system/system_states.h"

namespace kmsdk {

namespace {

constexpr const char* kSdkSvcCategory = "kmsdk";
constexpr const char* kSdkSvcContext = "kmsdk::service";
// The SDK's own major version.
constexpr int32_t kSdkSvcMajor = 1;

int sdk_svc_read_call_setting(const char* key) {
  kcl::settings::section section;
  // The results of opening and reading aren't checked; a missing setting counts as 0 through the
  // default.
  kcl::settings::open_section(section, "CallService");
  int value = 0;
  kcl::settings::read_int(section, key, value, 0);
  kcl::settings::close_section(section);
  return value;
}

}  // namespace

service::service(const create_info_ex& info, const system_composer& compose)
    : kcl::sf::service(info.thread_mode, kSdkSvcCategory, kSdkSvcContext) {
  // Paired with the uninit in release_parts, which runs once either way: from the catch block if
  // construction fails, otherwise from the destructor.
  rmc_audio_init();
  try {
    machine_ = std::make_unique<sdk_machine>(queue_);
    // Only a higher major is refused: 2 raises, while 1 or lower passes.
    if (info.required_major > kSdkSvcMajor) {
      KCL_RAISE(kSdkSvcCategory, kSdkSvcContext, "%s", "the required service version is not supported");
    }
    get_queue();
    system_ = std::make_unique<system>(info, queue_);
    if (compose) compose(*system_);
    machine_->machine.set_system(system_.get());
    bind(system_.get(), &machine_->machine);
    // The machine's own thread starts last, after the system is composed and bound, so it doesn't
    // meet a half-built one. With a flag of 0 no thread starts, and the owner drives the machine
    // through pump_messages().
    if (thread_flag != 0) machine_->machine.start(thread_flag);
  } catch (...) {
    release_parts();
    throw;
  }
}

service::~service() {
  queue_.close();
  release_parts();
}

void service::release_parts() {
  // The machine holds a plain pointer to the system, so it has to go first.
  machine_.reset();
  system_.reset();
  rmc_audio_uninit();
}

bool service::pump_messages() {
  // Pumping by hand is refused while the machine has its own thread, unless the setting is
  // nonzero.
  if (thread_flag != 0 && sdk_svc_read_call_setting("ForceSingleThreadStateMachine") == 0) {
    KCL_RAISE(kSdkSvcCategory, kSdkSvcContext, "%s", "invalid call to pump_messages()");
  }
  return machine_->machine.process_events();
}

void service::start() {
  get_queue();
  queue_.post(fsm::event::api::start());
}

void service::stop() {
  // The completion is signalled once; a second stop has nothing to wait for.
  if (stopped_.exchange(true)) return;
  queue_.post(fsm::event::api::stop(), true);
  await(*system_->completion());
}

}  // namespace kmsdk
