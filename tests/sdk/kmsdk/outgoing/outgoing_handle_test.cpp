// The outgoing call's handle and service with the machine on its own
// thread: binding registers one forwarder, stop waits for the end and is
// done once, and a bound handle that was never stopped stops on release.
#include <gtest/gtest.h>

#include <cstdint>

#include "fake_session_signalling.h"
#include "kmsdk/outgoing_session.h"
#include "st_session/config.h"

namespace {

namespace ev = kmsdk::fsm::event;

struct HandleRig {
  fakes::FakeSessionSignalling signalling;
  kcl::smx::event_queue parent;

  std::shared_ptr<kmsdk::out::service> make(int call_kind) {
    auto info = std::make_shared<kmsdk::out::service_create_info>();
    info->own_thread = true;
    info->call_kind = call_kind;
    info->called_id = "bob";
    info->protocol = reinterpret_cast<tag_service_handle*>(&signalling);
    return std::make_shared<kmsdk::out::service>(info, [this](const tag_st_session_create_info& i) {
      st_session::config cfg;
      cfg.protocol = &signalling;
      return st_session::create(i, cfg);
    });
  }
  // The states reported to the parent for the handle at `address`, in
  // order. An address, not a pointer: a released handle is matched by the
  // number it had, never through a pointer to an object that is gone.
  std::vector<int> states_for(std::uintptr_t address) {
    std::vector<int> out;
    bool closed = false;
    while (auto h = parent.pop(closed)) {
      if (h->id() != ev::notify_session_state::id) continue;
      const auto& e = static_cast<const ev::notify_session_state&>(h->held());
      if (reinterpret_cast<std::uintptr_t>(e.session) == address) out.push_back(e.state);
    }
    return out;
  }
  std::vector<int> states_for(const kmsdk::session_base* handle) {
    return states_for(reinterpret_cast<std::uintptr_t>(handle));
  }
};

TEST(OutgoingHandle, KindPhoneCallAndOneForwarder) {
  for (int call_kind : {0, 1, 2}) {
    HandleRig rig;
    kmsdk::outgoing_session handle;
    EXPECT_EQ(handle.get_kind(), 1);
    handle.set_service(rig.make(call_kind), &rig.parent);
    EXPECT_NE(handle.cookie(), nullptr);
    EXPECT_EQ(handle.is_pstn(), call_kind == 0) << call_kind;
    handle.start();
    handle.stop();
    EXPECT_EQ(rig.states_for(&handle), std::vector<int>{11}) << "one forwarder, one report";
    EXPECT_EQ(handle.cookie(), nullptr) << "the forwarder is removed";
    handle.stop();
    EXPECT_TRUE(rig.parent.size() == 0) << "a second stop posts nothing";
  }
}

TEST(OutgoingHandle, ReleasingABoundHandleStopsTheCall) {
  HandleRig rig;
  auto service = rig.make(1);
  kcl::sf::isystem* sys = nullptr;
  std::uintptr_t address = 0;
  {
    kmsdk::outgoing_session handle;
    handle.set_service(service, &rig.parent);
    sys = handle.get_system();
    address = reinterpret_cast<std::uintptr_t>(static_cast<const kmsdk::session_base*>(&handle));
  }
  EXPECT_TRUE(sys->completion()->completed());
  EXPECT_EQ(rig.states_for(address), std::vector<int>{11});
}

TEST(OutgoingHandle, UnknownEventIsDroppedWithItsNumber) {
  HandleRig rig;
  kmsdk::outgoing_session handle;
  handle.set_service(rig.make(1), &rig.parent);
  handle.post(ev::api::initiate_outgoing_session());  // before api::start
  handle.start();
  handle.post(ev::api::start());  // a second start
  handle.stop();
  EXPECT_EQ(rig.states_for(&handle), std::vector<int>{11}) << "neither unexpected event placed the call";
}

}  // namespace
