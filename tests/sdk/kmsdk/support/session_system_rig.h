// A per-call system over recording streams: each line made is kept with its
// allocation, and every report of the system is collected.
#pragma once

#include <memory>
#include <vector>

#include "kmsdk/session_system.h"

using kcl_ext = korvi_extension_helper;

namespace sysrig {

// Stands in for the media lines of a call so that a session system can run with no network. The
// rig hooks itself into the system's stream factory and report callback, and the system's work
// then shows up in the rig's vectors and in the event queue they share. Tests drive sys, then look
// at those records.
class TestStream : public kmsdk::media_stream {
 public:
  using media_stream::media_stream;
  // Only sets a flag, so a test holding the stream can still inspect it afterwards.
  void destroy() override { destroyed = true; }
  void start_local_discovery(const kmsdk::media_connection_info* peer, int) override { had_peer = peer != nullptr; }
  kmsdk::media_connection_info_ptr get_local_connection_info() override {
    // A new entry for each call, so changing one result leaves later ones as they were.
    auto e = std::make_shared<kmsdk::media_connection_info>(connection_media_type());
    e->mode = mode;
    e->address = "10.0.0.1";
    e->port = 4000;
    return e;
  }
  bool destroyed = false;
  bool had_peer = false;
};

struct SystemRig {
  // The queue and info must stay declared ahead of sys, which is constructed from both.
  kcl::smx::event_queue queue;
  std::shared_ptr<kmsdk::session_create_info> info = std::make_shared<kmsdk::session_create_info>();
  kmsdk::session_system sys{info, queue};
  std::vector<kmsdk::stream_allocation_info> made;
  std::vector<int> infos;
  std::vector<int> states;

  SystemRig() {
    // Both hooks capture this, so the rig has to stay at its address while sys may call them.
    sys.make_stream = [this](kcl::smx::event_queue& q, const kmsdk::stream_allocation_info& a, int32_t) {
      made.push_back(a);
      return std::make_shared<TestStream>(q, a, 1);
    };
    sys.on_report = [this](int32_t code, const kcl::smx::event& e) {
      // The code tells which event type the reference really is, so each cast must stay behind its
      // check; other codes are dropped.
      if (code == kmsdk::cb_session_info) infos.push_back(static_cast<const kmsdk::fsm::event::notify_session_info&>(e).code);
      if (code == kmsdk::cb_session_state)
        states.push_back(static_cast<const kmsdk::fsm::event::notify_session_state&>(e).state);
    };
  }
  static kmsdk::media_info_ptr audio(int dir = 4) { return std::make_shared<kmsdk::audio_media_info>(dir); }
  static kmsdk::media_info_ptr video(int dir = 4) { return std::make_shared<kmsdk::video_media_info>(dir); }
  std::shared_ptr<TestStream> stream(int type) {
    kmsdk::stream_allocation_info a;
    // Type 1 gives audio, any other value video.
    a.media = type == 1 ? audio() : video();
    return std::make_shared<TestStream>(queue, a, 1);
  }
  static kmsdk::media_connection_info_ptr entry(int type, int mode) {
    auto e = std::make_shared<kmsdk::media_connection_info>(type);
    e->mode = mode;
    return e;
  }
  // Empties the queue as it reads, so a second call returns only ids posted since.
  std::vector<int> posted_ids() {
    std::vector<int> out;
    bool closed = false;
    while (auto h = queue.pop(closed)) out.push_back(h->id());
    return out;
  }
};

}  // namespace sysrig
