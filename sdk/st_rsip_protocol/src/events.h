// The signalling machine's events (ids 2-5; 0 and 1 are the framework's
// callback registration).
#pragma once

#include <functional>
#include <memory>

#include "kcl/sf/complete_event.h"
#include "kcl/smx/event.h"

namespace st_protocol {

inline constexpr const char* kCategory = "st_protocol";
inline constexpr const char* kLogName = "st_protocol_log";

namespace fsm::event {

struct start : kcl::smx::event {
  static constexpr int id = 2;
  start() : kcl::smx::event(kCategory, kLogName, "start", true) {}
};

struct stop : kcl::smx::event {
  static constexpr int id = 3;
  stop() : kcl::smx::event(kCategory, kLogName, "stop", true) {}
};

// A request bound into a call without arguments, run in the ready state.
// Its completion is signalled after the call whether anybody waits or not
// (and released without "completed" when the call throws or the event is dropped).
struct api_event : kcl::smx::event {
  static constexpr int id = 4;
  explicit api_event(std::function<void()> bound)
      : kcl::smx::event(kCategory, kLogName, "api_event", true),
        completion(std::make_shared<kcl::sf::complete_event>()),
        call(std::move(bound)) {}
  kcl::sf::complete_event_ptr completion;
  std::function<void()> call;
};

// Posted by the SIP run loop's process timer; built once, logs nothing.
struct process_event : kcl::smx::event {
  static constexpr int id = 5;
  process_event() : kcl::smx::event(kCategory, kLogName, "process_event", false) {}
};

}  // namespace fsm::event
}  // namespace st_protocol
