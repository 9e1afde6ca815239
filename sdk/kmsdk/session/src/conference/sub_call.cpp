// The conference's outgoing sub-call.
#include "kmsdk/conference.h"
#include "kmsdk/outgoing_session.h"

namespace kmsdk::conf {

// Describes the sub-call from the conference's own data. Field names differ between the two sides:
// kind takes local_number and caller_id takes local_third.
std::shared_ptr<out::service_create_info> sub_call_info(const service_create_info& info) {
  auto out = std::make_shared<out::service_create_info>();
  out->party.kind = info.local_number;
  out->party.identity = info.local_user;
  out->party.display = info.local_display;
  out->party.caller_id = info.local_third;
  out->call_kind = 2;
  out->called_id = info.called_party_id();
  out->called_display = info.called_party_display();
  out->custom_data = info.extra_text;
  out->logged_in = info.logged_in;
  // Set whatever the conference's own thread setting is.
  out->own_thread = true;
  out->protocol = info.protocol;
  out->values = info.values;
  out->local_ip = info.local_ip;
  out->nat_type = info.nat_type;
  out->fill_identities();
  return out;
}

// The handle takes over the service, so the caller has only the handle to keep. The parent queue
// is passed as a plain pointer and stays the caller's.
std::shared_ptr<session_base> make_outgoing_sub_call(const service_create_info& info, kcl::smx::event_queue* parent) {
  auto service = std::make_shared<out::service>(sub_call_info(info));
  auto handle = std::make_shared<outgoing_session>();
  handle->set_service(std::move(service), parent);
  return handle;
}

}  // namespace kmsdk::conf
