// The call-session signalling adapter: creates a call's signalling service,
// registers as its owner and turns each of its reports into an st_session::
// event posted into the call's queue, copying what the event needs out of
// the report's record (valid only during the report).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kcl/smx/event_queue.h"
#include "kmsdk/generic_service.h"
#include "st_session/st_session.h"

namespace kmsdk {

// The relay tokens of an allocation body: the text of every complete
// "<token>...</token>" element in order; an element without its closing tag
// ends the scan.
std::vector<std::string> parse_relay_tokens(std::string_view body);

class st_session : public generic_service<tag_st_session_create_info> {
 public:
  // How the signalling service is made; the default is st_session_create.
  using creator = std::function<tag_service_handle*(const tag_st_session_create_info&)>;

  // Raises "unable to create the service" or "unable to register the service
  // callback" (the service destroyed again).
  st_session(const tag_st_session_create_info& info, kcl::smx::event_queue& queue, const creator& create = {});
  ~st_session() override;

  void on_callback(int code, void* data) override;

 private:
  void post_allocation_info(const st_custom_params& custom);

  kcl::smx::event_queue& queue_;
};

}  // namespace kmsdk
