// The connected call's watch over its peer's packets: what a line has heard,
// and the end of a call whose peer stopped sending anything.
#include <algorithm>

#include "kcl/log.h"
#include "kmsdk/shared_handlers.h"

namespace kmsdk {

uint64_t session_system::packets_heard() const {
  uint64_t total = 0;
  for (const auto& s : streams) total += s->packets_heard.load(std::memory_order_relaxed);
  return total;
}

bool session_system::receives_media() const {
  // An application-data line has no network of its own: it hears nothing.
  // A line the peer's description rejects (port 0) or puts at the null
  // address (inactive already) sends nothing either.
  return std::any_of(streams.begin(), streams.end(), [](const media_stream_ptr& s) {
    return !dynamic_cast<const custom_stream*>(s.get()) && (s->mode == 1 || s->mode == 2) && s->negotiated.port != 0;
  });
}

namespace ss {

int64_t silence_after(int64_t silent_ms, int32_t period_ms, bool heard, bool held, bool receiving) {
  if (heard || held || !receiving) return 0;
  return silent_ms + period_ms;
}

media_watch::media_watch(session_system& sys)
    : period_ms_(std::clamp(sys.create_info->values.media_timeout_ms, 1, 1000)), heard_(sys.packets_heard()) {
  timer_ = std::make_unique<kcl::sf::event_timer<ev::media_watch>>(sys.queue, period_ms_, true);
}

void media_watch::on_look(session_system& sys) {
  if (ended_) return;
  const uint64_t heard = sys.packets_heard();
  silent_ms_ = silence_after(silent_ms_, period_ms_, heard != heard_, sys.held_locally || sys.held_by_peer,
                             sys.receives_media());
  heard_ = heard;
  if (silent_ms_ < sys.create_info->values.media_timeout_ms) return;
  ended_ = true;
  timer_.reset();
  kcl_log_info("kmsdk", "kmsdk::ss::media_watch", "nothing heard from the peer for %lld ms: the call ends",
               static_cast<long long>(silent_ms_));
  sys.own_end_reason = kEndReasonPeerSilent;
  sys.queue.post(ev::api::hangup());
}

}  // namespace ss
}  // namespace kmsdk
