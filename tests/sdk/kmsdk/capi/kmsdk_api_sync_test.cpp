// The SDK's waited C functions over a service driven by hand: a registration
// overtakes what is queued, a removal goes behind it, each returns only once
// the machine has handled it; a stop overtakes queued requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/sdk_service.h"
#include "system_rig.h"

namespace {

namespace sev = kmsdk::fsm::event;

// Serves every request by recording it with the machine's state, and lets
// the registered callbacks hear of it (code 99), so that a test sees which
// callbacks were registered when the request was handled.
class CApiSyncHandlers final : public kmsdk::system_handlers {
 public:
  bool serve(kmsdk::system& s, kmsdk::handler_group, int id, const kcl::smx::event&) override {
    served.emplace_back(id, s.state.load());
    s.report(99, nullptr);
    return true;
  }
  std::vector<std::pair<int, kmsdk::system_state>> served;
};

struct CApiSyncRig {
  CApiSyncRig() {
    kmsdk::create_info_ex info;
    info.identity[0] = "alice";
    info.thread_mode = 0;
    handlers = std::make_shared<CApiSyncHandlers>();
    svc.emplace(info, [this](kmsdk::system& s) {
      s.registration = std::make_unique<sysmrig::ScriptedRegistration>(calls, s.queue(), true);
      s.sessions = std::make_unique<kmsdk::session_table>();
      s.handlers = handlers;
    });
  }
  // Runs `call` on a thread of its own once `queued` requests wait, and
  // drives the machine until the call returns; `returned_early` tells
  // whether it returned before the machine ran.
  template <class F>
  void run_waited(F call, size_t queued) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      call();
      returned = true;
    });
    while (svc->get_queue().size() < queued) std::this_thread::yield();
    returned_early = returned.load();
    while (!returned.load()) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      svc->pump_messages();
      std::this_thread::yield();
    }
    caller.join();
  }
  void pump() {
    while (svc->get_queue().size() > 0) svc->pump_messages();
  }
  static void heard(void*, int code, void*, void* context) {
    if (code == 99) ++*static_cast<int*>(context);
  }

  std::vector<std::string> calls;
  std::shared_ptr<CApiSyncHandlers> handlers;
  std::optional<kmsdk::service> svc;
  bool returned_early = false;
};

TEST(KmsdkCInterfaceWaits, ARegistrationOvertakesQueuedRequestsAndReturnsOnceHandled) {
  CApiSyncRig rig;
  int heard = 0;
  kmsdk_log_level(rig.svc->handle(), 3);
  rig.run_waited([&] { kmsdk_register_callback(rig.svc->handle(), &CApiSyncRig::heard, &heard); }, 2);
  EXPECT_FALSE(rig.returned_early);
  rig.pump();
  // The log level queued first was handled with the callback in place.
  ASSERT_EQ(rig.handlers->served.size(), 1u);
  EXPECT_EQ(rig.handlers->served[0].first, 1047);
  EXPECT_EQ(heard, 1);
}

TEST(KmsdkCInterfaceWaits, ARemovalGoesBehindQueuedRequestsAndReturnsOnceHandled) {
  CApiSyncRig rig;
  int heard = 0;
  int other = 0;
  rig.run_waited([&] { kmsdk_register_callback(rig.svc->handle(), &CApiSyncRig::heard, &heard); }, 1);
  // A pair never registered: removing it changes nothing.
  rig.run_waited([&] { kmsdk_unregister_callback(rig.svc->handle(), &CApiSyncRig::heard, &other); }, 1);
  kmsdk_log_level(rig.svc->handle(), 3);
  rig.run_waited([&] { kmsdk_unregister_callback(rig.svc->handle(), &CApiSyncRig::heard, &heard); }, 2);
  EXPECT_FALSE(rig.returned_early);
  EXPECT_EQ(heard, 1);  // still registered when the log level was handled
  kmsdk_log_level(rig.svc->handle(), 4);
  rig.pump();
  EXPECT_EQ(heard, 1);  // gone afterwards
  EXPECT_EQ(rig.handlers->served.size(), 2u);
}

TEST(KmsdkCInterfaceWaits, APairRegisteredTwiceHearsTwiceUntilRemovedTwice) {
  CApiSyncRig rig;
  int heard = 0;
  for (int i = 0; i < 2; ++i)
    rig.run_waited([&] { kmsdk_register_callback(rig.svc->handle(), &CApiSyncRig::heard, &heard); }, 1);
  kmsdk_log_level(rig.svc->handle(), 3);
  rig.pump();
  EXPECT_EQ(heard, 2);
  rig.run_waited([&] { kmsdk_unregister_callback(rig.svc->handle(), &CApiSyncRig::heard, &heard); }, 1);
  kmsdk_log_level(rig.svc->handle(), 3);
  rig.pump();
  EXPECT_EQ(heard, 3);
}

TEST(KmsdkCInterfaceWaits, StopOvertakesQueuedRequests) {
  CApiSyncRig rig;
  kmsdk_start(rig.svc->handle());
  kmsdk_log_level(rig.svc->handle(), 3);
  rig.run_waited([&] { kmsdk_stop(rig.svc->handle()); }, 3);
  EXPECT_FALSE(rig.returned_early);
  rig.pump();
  EXPECT_EQ(rig.svc->get_system()->state.load(), kmsdk::system_state::final_state);
  // Neither the start nor the log level came before the stop: the SDK never
  // logged in, and the log level met the stopped machine.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"start", "stop"}));
  for (const auto& [id, state] : rig.handlers->served) {
    if (id == 1047) {
      EXPECT_EQ(state, kmsdk::system_state::final_state);
    }
  }
}

}  // namespace
