// The SDK system with its own session handlers over call handles that only
// collect what is posted to them, driven by hand (sysmrig::Rig), and the
// application's reports with their records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kcl/types.h"
#include "kmsdk/conference.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"
#include "system_rig.h"

namespace regrig {

namespace ev = kmsdk::fsm::event;

// A call handle whose queue nobody runs: the test reads what reached it.
class FakeCall final : public kmsdk::session_base {
 public:
  explicit FakeCall(int32_t kind, std::string conference = {}) : kind_(kind), conf_id(std::move(conference)) {}
  int32_t get_kind() const override { return kind_; }
  kcl::smx::event_queue* get_queue() override { return &queue; }
  kcl::sf::isystem* get_system() override { return nullptr; }
  bool is_pstn() const override { return pstn; }
  void start() override { ++starts; }
  void stop() override { ++stops; }

  // The ids posted since the last drain, in order; the events are kept.
  std::vector<int> drain() {
    std::vector<int> ids;
    while (queue.size() > 0) {
      bool closed = false;
      auto held = queue.pop(closed);
      if (!held) break;
      ids.push_back(held->id());
      kept.push_back(std::move(held));
    }
    return ids;
  }
  template <class E>
  const E& last_as(int id) const {
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if ((*it)->id() == id) return static_cast<const E&>((*it)->held());
    }
    throw std::runtime_error("no such event");
  }

  kcl::smx::event_queue queue;
  std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> kept;
  int starts = 0, stops = 0;
  bool pstn = false;

 private:
  int32_t kind_;

 public:
  std::string conf_id;
};

// One application report with the values of its record.
struct Got {
  void* session = nullptr;
  int code = 0;
  std::vector<int> v;
  std::string text;
  kmsdk::state_end_record end{};
  std::string end_text;
  bool has_media = false;
  // Code 5's media block or code 7's offer: audio and video present.
  bool media_audio = false;
  bool media_video = false;
  kmsdk::incoming_call_record incoming{};
};

class RegistryRig {
 public:
  RegistryRig() {
    kmsdk::call_makers m;
    m.outgoing = [this](kmsdk::session_base&, std::shared_ptr<kmsdk::out::service_create_info> info,
                        kcl::smx::event_queue* parent) {
      out_infos.push_back(std::move(info));
      parents.push_back(parent);
    };
    m.conference = [this](kmsdk::session_base&, std::shared_ptr<kmsdk::conf::service_create_info> info,
                          kcl::smx::event_queue*) { conf_infos.push_back(std::move(info)); };
    m.incoming = [this](const std::shared_ptr<kmsdk::in::service>&, kcl::smx::event_queue*) {
      auto c = std::make_shared<FakeCall>(0);
      incoming.push_back(c);
      return std::shared_ptr<kmsdk::session_base>(c);
    };
    m.conference_id = [](kmsdk::session_base& h) {
      auto* f = dynamic_cast<FakeCall*>(&h);
      return f ? f->conf_id : std::string();
    };
    m.to_conference = [this](kmsdk::session_base& target, const std::shared_ptr<kmsdk::in::service>&,
                             const kmsdk::settings&) { joined.push_back(&target); };
    m.reject = kmsdk::program_call_makers().reject;
    m.audio_devices_missing = [this] { return no_audio; };
    kmsdk::install_session_handlers(rig.sys(), m);
    // No detectors against outside servers in these tests.
    rig.sys().on_logged_in = nullptr;
    handlers = static_cast<kmsdk::sdk_handlers*>(rig.sys().handlers.get());
    rig.post(ev::api::register_callback(&RegistryRig::on_report, this), true);
  }

  void to_idle() {
    rig.start();
    rig.logged_in();
    got.clear();
  }

  std::shared_ptr<FakeCall> create_out(int32_t call_kind = 1, std::string caller_id = {}, std::string local = {}) {
    auto call = std::make_shared<FakeCall>(1);
    ev::api::create_outgoing_session c;
    c.session = call;
    c.local_identity = std::move(local);
    c.caller_id = std::move(caller_id);
    c.call_kind = call_kind;
    c.remote_identity = "bob";
    c.display = "Bob";
    rig.post(c);
    call->drain();
    return call;
  }
  void report_state(FakeCall& call, int32_t state, int32_t duration = 0) {
    ev::notify_session_state st;
    st.session = &call;
    st.state = state;
    st.duration = duration;
    rig.post(st);
  }
  void ack(FakeCall& call, int32_t flag = 1) {
    ev::api::connect_ack a;
    a.session = &call;
    a.flag = flag;
    rig.post(a);
  }
  std::vector<int> codes() const {
    std::vector<int> c;
    for (const auto& g : got) c.push_back(g.code);
    return c;
  }

  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<RegistryRig*>(context);
    Got g;
    g.session = session;
    g.code = code;
    switch (code) {
      case 4: {
        const auto* r = static_cast<const kmsdk::audio_event_record*>(data);
        g.v = {r->kind, r->value};
        break;
      }
      case 5: {
        const auto* r = static_cast<const kmsdk::session_state_record*>(data);
        g.v = {r->state};
        g.has_media = r->media != nullptr;
        if (r->media) {
          g.media_audio = r->media->media.audio != nullptr;
          g.media_video = r->media->media.video != nullptr;
        }
        if (r->end_info) {
          g.end = *r->end_info;
          g.end_text = std::string(kcl::to_view(r->end_info->reason_text));
          g.end.reason_text = {};
        }
        break;
      }
      case 6: {
        const auto* r = static_cast<const kmsdk::session_info_record*>(data);
        g.v = {r->code, r->first, r->second};
        break;
      }
      case 7: {
        // The offered media lives only during the call: kept as two flags.
        const auto* r = static_cast<const kmsdk::incoming_call_record*>(data);
        g.incoming = *r;
        g.media_audio = r->offered.audio != nullptr;
        g.media_video = r->offered.video != nullptr;
        g.incoming.offered = {};
        break;
      }
      case 8:
      case 10:
      case 11:
      case 20:
      case 21:
        g.text = std::string(kcl::to_view(*static_cast<const tag_pod_string*>(data)));
        break;
      case 13:
      case 14:
      case 15:
        g.v = {*static_cast<const uint8_t*>(data)};
        break;
      case 18: {
        const auto* r = static_cast<const kmsdk::bandwidth_record*>(data);
        g.v = {r->success, r->upload, r->download};
        break;
      }
      case 22: {
        const auto* r = static_cast<const kmsdk::local_video_record*>(data);
        g.v = {r->kind, r->values[0], r->values[1], r->values[2]};
        break;
      }
      case 23: {
        const auto* r = static_cast<const kmsdk::snapshot_record*>(data);
        g.v = {r->format, r->first, r->second, r->length};
        if (r->picture) g.text.assign(reinterpret_cast<const char*>(r->picture), static_cast<size_t>(r->length));
        break;
      }
      default:
        break;
    }
    self->got.push_back(std::move(g));
  }

  sysmrig::Rig rig;
  kmsdk::sdk_handlers* handlers = nullptr;
  std::vector<Got> got;
  std::vector<std::shared_ptr<kmsdk::out::service_create_info>> out_infos;
  std::vector<kcl::smx::event_queue*> parents;
  std::vector<std::shared_ptr<kmsdk::conf::service_create_info>> conf_infos;
  std::vector<std::shared_ptr<FakeCall>> incoming;
  std::vector<kmsdk::session_base*> joined;
  bool no_audio = false;
};

}  // namespace regrig
