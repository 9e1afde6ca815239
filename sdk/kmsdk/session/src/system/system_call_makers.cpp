// The program's own way of making and reaching calls for the SDK system:
// outgoing and conference services on the interface's handles, incoming
// handles, the hand-over of an incoming call to its conference, and the
// refusal of a call the system cannot take.
#include "incoming/incoming_system.h"
#include "kcl/exception.h"
#include "kmsdk/conference.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

constexpr const char* kMakersCategory = "kmsdk";
constexpr const char* kMakersContext = "kmsdk::program_call_makers()";

template <class H>
H& makers_handle_as(session_base& h) {
  auto* typed = dynamic_cast<H*>(&h);
  if (!typed) KCL_RAISE(kMakersCategory, kMakersContext, "%s", "the session handle is of another kind");
  return *typed;
}

}  // namespace

call_makers program_call_makers() {
  call_makers m;
  m.outgoing = [](session_base& h, std::shared_ptr<out::service_create_info> info, kcl::smx::event_queue* parent) {
    auto& handle = makers_handle_as<outgoing_session>(h);
    handle.set_service(std::make_shared<out::service>(std::move(info)), parent);
  };
  m.conference = [](session_base& h, std::shared_ptr<conf::service_create_info> info, kcl::smx::event_queue* parent) {
    auto& handle = makers_handle_as<conference_session>(h);
    handle.set_service(std::make_shared<conf::service>(std::move(info)), parent);
  };
  m.incoming = [](const std::shared_ptr<in::service>& call, kcl::smx::event_queue* parent) {
    auto handle = std::make_shared<incoming_session>();
    handle->set_service(call, parent);
    return std::shared_ptr<session_base>(handle);
  };
  m.to_conference = [](session_base& target, const std::shared_ptr<in::service>& call, const settings& values) {
    fsm::event::conf::add_incoming join;
    join.call = fsm::event::conf::make_incoming_call(call);
    join.values = values;
    join.media.push_back(std::make_shared<audio_media_info>(4));
    target.post(join);
  };
  m.conference_id = [](session_base& h) {
    auto* conference = dynamic_cast<conference_session*>(&h);
    return conference && conference->service() ? conference->service()->conference_id() : std::string();
  };
  m.reject = [](in::service& call) {
    if (in::system* s = call.call_system()) s->reject(st_reject_unavailable);
  };
  return m;
}

}  // namespace kmsdk
