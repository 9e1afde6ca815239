// Calls between the parties of the two-service fixture, through the SDK
// systems' own requests: created and placed on the caller's service, the
// callee's application acknowledging and accepting the call its callback
// announced, each side acknowledging state 5.
#pragma once

#include <memory>
#include <string>

#include "kmsdk/outgoing_session.h"
#include "two_parties_rig.h"

namespace e2erig {

class SystemTwoPartiesCall : public SystemTwoParties {
 protected:
  using call_ptr = std::shared_ptr<kmsdk::outgoing_session>;

  // The handle of the first call `p`'s callback announced (code 7) other
  // than `other`.
  void* announced_call(E2eParty& p, const void* other = nullptr) {
    for (const auto& r : p.app.seen())
      if (r.code == 7 && r.session != other) return r.session;
    return nullptr;
  }
  void post_connect_ack(E2eParty& p, void* session) {
    kmsdk::fsm::event::api::connect_ack ack;
    ack.session = static_cast<kmsdk::session_base*>(session);
    ack.flag = 1;
    p.svc->get_queue().post(ack);
  }
  template <class Request>
  void post_to_call(E2eParty& p, void* session) {
    p.svc->get_queue().post(kmsdk::fsm::event::session_api_call_t<Request>(static_cast<kmsdk::session_base*>(session), {}));
  }
  // Creates and places a call from `from` to `to`.
  call_ptr place(E2eParty& from, const std::string& to) {
    auto call = std::make_shared<kmsdk::outgoing_session>();
    kmsdk::fsm::event::api::create_outgoing_session create;
    create.session = call;
    create.call_kind = 1;
    create.remote_identity = to;
    from.svc->get_queue().post(create);
    kmsdk::fsm::event::api::initiate_outgoing_session initiate;
    initiate.session = call.get();
    from.svc->get_queue().post(initiate);
    return call;
  }
  // `from` calls `to`, who acknowledges and accepts; both acknowledge state
  // 5 and reach 6. `call` is the caller's handle, `b` the callee's; `b`
  // stays clear of `earlier`, a call the callee already has.
  void call_and_connect(E2eParty& from, E2eParty& to, call_ptr& call, void*& b, const void* earlier = nullptr) {
    call = place(from, to.user);
    void* const a = call.get();
    ASSERT_TRUE(until([&] { return (b = announced_call(to, earlier)) != nullptr; })) << proxy.log();
    post_to_call<kmsdk::fsm::event::api::incoming_ack>(to, b);
    ASSERT_TRUE(until([&] { return from.app.has_state(a, 4) && to.app.has_state(b, 3); })) << proxy.log();
    post_to_call<kmsdk::fsm::event::api::accept_incoming>(to, b);
    ASSERT_TRUE(until([&] { return from.app.has_state(a, 5) && to.app.has_state(b, 5); })) << proxy.log();
    post_connect_ack(from, a);
    post_connect_ack(to, b);
    ASSERT_TRUE(until([&] { return from.app.has_state(a, 6) && to.app.has_state(b, 6); })) << proxy.log();
  }
  // Both logged in, alice's call to bob connected on both sides.
  void connect_call(call_ptr& call, void*& b) {
    ASSERT_NO_FATAL_FAILURE(log_in(alice));
    ASSERT_NO_FATAL_FAILURE(log_in(bob));
    ASSERT_NO_FATAL_FAILURE(call_and_connect(alice, bob, call, b));
  }
  // The caller hangs up; both sides end the call (state 11).
  bool hang_up(E2eParty& from, const call_ptr& call, E2eParty& to, void* b) {
    kmsdk::fsm::event::api::hangup hangup;
    hangup.session = call.get();
    from.svc->get_queue().post(hangup);
    void* const a = call.get();
    return until([&] { return from.app.has_state(a, 11) && to.app.has_state(b, 11); });
  }
};

}  // namespace e2erig
