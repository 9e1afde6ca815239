// The SDK's C interface over a service whose machine does not run: every
// function's request is taken from the queue and checked for its id, its
// place (behind what was queued) and its contents; a per-call
// request arrives wrapped (17) and goes on with its own id.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kcl/sf/service.h"
#include "kmsdk/conference.h"
#include "kmsdk/incoming_events.h"
#include "kmsdk/interface_events.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/sdk_service.h"
#include "log_capture.h"
#include "system_rig.h"

namespace {

namespace cev = kmsdk::fsm::event;
using Check = std::function<void(const kcl::smx::event&)>;

// The length leaves out the terminator, and the record points at the caller's characters without
// copying them. The argument must therefore outlive the record, which string literals do.
tag_pod_string capi_text(const char* s) { return tag_pod_string{static_cast<uint32_t>(std::strlen(s)), s}; }

// A service nothing drives: what the functions queue stays there.
struct CApiQueueRig {
  // Sets up a service with thread_mode 0. Nothing in this rig pumps its messages, so a request
  // stays queued until drain takes it out.
  CApiQueueRig() {
    kmsdk::create_info_ex info;
    info.identity[0] = "alice";
    info.thread_mode = 0;
    svc.emplace(info, [this](kmsdk::system& s) {
      s.registration = std::make_unique<sysmrig::ScriptedRegistration>(calls, s.queue(), true);
      s.sessions = std::make_unique<kmsdk::session_table>();
    });
  }
  tag_service_handle* handle() { return svc->handle(); }
  // Everything queued, first to last.
  std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> drain() {
    // Each event's ownership passes to the returned vector, so a test can go on inspecting the
    // events after the queue is empty.
    std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> out;
    bool closed = false;
    while (svc->get_queue().size() > 0) out.push_back(svc->get_queue().pop(closed));
    return out;
  }
  // Declared before svc, so it is built first and destroyed last; the scripted registration inside
  // the service is handed this vector.
  std::vector<std::string> calls;
  std::optional<kmsdk::service> svc;
};

// The session the requests name; the queue never reaches a call.
kmsdk::session_base* const kSession = reinterpret_cast<kmsdk::session_base*>(0x5e55);

// One row of the request table. The call takes the handle as an argument, so that each row can run
// against a fresh service; an empty check means that only the ids are compared.
struct CApiCase {
  const char* name;
  std::function<void(tag_service_handle*)> call;
  int id;       // of the queued event
  int inner;    // of the wrapped request, 0 for none
  Check check;  // the queued event, or the wrapped request when there is one
};

// An unchecked downcast: the caller has to name the event's real type, which each row knows from
// the function it calls.
template <class E>
const E& as(const kcl::smx::event& e) {
  return static_cast<const E&>(e);
}

// Rows with id 17 also give an inner id, as their request travels inside a wrapper; the others are
// queued directly and give 0. The checks run after the call has returned and its local records are
// gone, so they also show that a request carries its own copies.
std::vector<CApiCase> capi_cases() {
  void* const s = kSession;
  return {
      {"start", [](auto h) { kmsdk_start(h); }, 1002, 0, nullptr},
      {"log_level", [](auto h) { kmsdk_log_level(h, 7); }, 1047, 0,
       [](const auto& e) { EXPECT_EQ(as<cev::api::log_level>(e).level, 7); }},
      {"challenge_reply",
       [](auto h) {
         // Every text is different, so two arguments swapped on the way into the request would
         // show up in the check.
         const tag_pod_string k = capi_text("v=1"), t = capi_text("z=2"), c = capi_text("crumb"),
                              hd = capi_text("K=v=1; T=z=2");
         kmsdk_challenge_reply(h, &k, &t, &c, &hd, 2);
       },
       1005, 0,
       [](const auto& e) {
         const auto& r = as<cev::api::challenge_reply>(e);
         EXPECT_EQ(r.cookie_k, "v=1");
         EXPECT_EQ(r.cookie_t, "z=2");
         EXPECT_EQ(r.crumb, "crumb");
         EXPECT_EQ(r.cookie_header, "K=v=1; T=z=2");
         EXPECT_EQ(r.kind, 2);
       }},
      {"challenge_reply without texts",
       [](auto h) {
         // The length decides, not the pointer: with length 0 the characters must not be read, and
         // a null record counts as an empty text too.
         const tag_pod_string empty{0, "ignored"};
         kmsdk_challenge_reply(h, &empty, nullptr, &empty, nullptr, 0);
       },
       1005, 0,
       [](const auto& e) {
         const auto& r = as<cev::api::challenge_reply>(e);
         // The joined text is empty only if all four parts are, so one comparison covers both the
         // zero-length and the null arguments.
         EXPECT_EQ(r.cookie_k + r.cookie_t + r.crumb + r.cookie_header, "");
       }},
      {"initiate_outgoing_session", [s](auto h) { kmsdk_initiate_outgoing_session(h, s); }, 1008, 0,
       [](const auto& e) { EXPECT_EQ(as<cev::api::initiate_outgoing_session>(e).session, kSession); }},
      {"connect_ack", [s](auto h) { kmsdk_connect_ack(h, s, 1); }, 1009, 0,
       [](const auto& e) {
         EXPECT_EQ(as<cev::api::connect_ack>(e).session, kSession);
         EXPECT_EQ(as<cev::api::connect_ack>(e).flag, 1);
       }},
      {"incoming_ack", [s](auto h) { kmsdk_incoming_ack(h, s); }, 17, 1010, nullptr},
      {"accept_incoming", [s](auto h) { kmsdk_accept_incoming(h, s); }, 17, 1011, nullptr},
      {"decline_incoming", [s](auto h) { kmsdk_decline_incoming(h, s); }, 17, 1012,
       [](const auto& e) { EXPECT_EQ(as<cev::api::decline_incoming>(e).cause, 5); }},
      {"set_default_devices",
       [](auto h) {
         kmsdk_media_device_info_list capture{};
         // Only the first of the list's fixed device slots counts as filled; the null render list
         // passed below must arrive as an empty one.
         capture.count = 1;
         capture.devices[0].type = 3;
         capture.devices[0].device_id = capi_text("cam0");
         kmsdk_set_default_devices(h, kmsdk_media_video, &capture, nullptr);
       },
       1013, 0,
       [](const auto& e) {
         const auto& r = as<cev::api::set_default_devices>(e);
         EXPECT_EQ(r.media_type, 2);
         ASSERT_EQ(r.capture.size(), 1u);
         EXPECT_EQ(r.capture[0].device_type, 3);
         EXPECT_EQ(r.capture[0].device_id, "cam0");
         EXPECT_TRUE(r.render.empty());
       }},
      {"set_ringing_info",
       [s](auto h) {
         kmsdk_media_device_info device{};
         device.type = 2;
         // The list points to the entry and the entry to the device, all of them locals of this
         // call. The request has to copy the whole chain to be readable later.
         kmsdk_ringing_info entry{&device, capi_text("default_ring.wav"), 1};
         kmsdk_ringing_info_list list{1, &entry};
         kmsdk_set_ringing_info(h, s, &list);
       },
       17, 1017,
       [](const auto& e) {
         const auto& r = as<cev::api::set_ringing_info>(e);
         ASSERT_EQ(r.list.size(), 1u);
         EXPECT_EQ(r.list[0].device.device_type, 2);
         EXPECT_EQ(r.list[0].path, "default_ring.wav");
         EXPECT_EQ(r.list[0].flag, 1);
       }},
      {"set_audio_media",
       [s](auto h) {
         kmsdk_audio_media_info audio{};
         audio.direction = 3;
         audio.flag = 1;
         kmsdk_set_audio_media(h, s, 1, &audio);
       },
       1018, 0,
       [](const auto& e) {
         // Audio and video share id 1018 and this event type; media_type tells them apart, 1 for
         // audio and 2 for video.
         const auto& r = as<cev::api::set_media>(e);
         EXPECT_EQ(r.session, kSession);
         EXPECT_EQ(r.enable, 1);
         ASSERT_TRUE(r.media);
         EXPECT_EQ(r.media->media_type, 1);
         EXPECT_EQ(r.media->direction, 3);
         EXPECT_EQ(r.media->flag, 1);
       }},
      // Switched off: the record is not read, the media is all zero.
      {"set_video_media off", [s](auto h) { kmsdk_set_video_media(h, s, 0, nullptr); }, 1018, 0,
       [](const auto& e) {
         const auto& r = as<cev::api::set_media>(e);
         EXPECT_EQ(r.enable, 0);
         // Even when switched off, the request carries a media object, so a reader of the event
         // finds the media type there and not a null pointer.
         ASSERT_TRUE(r.media);
         EXPECT_EQ(r.media->media_type, 2);
         EXPECT_EQ(r.media->direction, 0);
         EXPECT_EQ(r.media->flag, 0);
         EXPECT_EQ(r.media->service, nullptr);
         EXPECT_TRUE(r.media->capture_devices.empty() && r.media->render_devices.empty());
       }},
      {"update_media", [s](auto h) { kmsdk_update_media(h, s); }, 1019, 0,
       [](const auto& e) {
         EXPECT_EQ(as<cev::api::update_media>(e).session, kSession);
         // The C function has no argument for the kind; it fills in 2 itself.
         EXPECT_EQ(as<cev::api::update_media>(e).kind, 2);
       }},
      {"accept_update",
       [s](auto h) {
         kmsdk_audio_media_info audio{};
         audio.direction = 4;
         kmsdk_media_info_list list{};
         // Only audio is set. The null video pointer must add no entry, hence exactly one media in
         // the request.
         list.audio = &audio;
         kmsdk_accept_update(h, s, &list);
       },
       17, 1020,
       [](const auto& e) {
         const auto& r = as<cev::api::accept_update>(e);
         ASSERT_EQ(r.media.size(), 1u);
         EXPECT_EQ(r.media[0]->media_type, 1);
         EXPECT_EQ(r.media[0]->direction, 4);
       }},
      {"destroy_session", [s](auto h) { kmsdk_destroy_session(h, s); }, 1022, 0,
       [](const auto& e) { EXPECT_EQ(as<cev::api::destroy_session>(e).session, kSession); }},
      {"hold", [s](auto h) { kmsdk_hold(h, s); }, 17, 1023, nullptr},
      {"resume", [s](auto h) { kmsdk_resume(h, s); }, 17, 1024, nullptr},
      {"hangup", [s](auto h) { kmsdk_hangup(h, s); }, 1025, 0,
       [](const auto& e) {
         EXPECT_EQ(as<cev::api::hangup>(e).session, kSession);
         // The caller passes no value, so the function supplies 0.
         EXPECT_EQ(as<cev::api::hangup>(e).value, 0);
       }},
      {"mute", [s](auto h) { kmsdk_mute(h, s); }, 17, 1034,
       [](const auto& e) {
         const auto& r = as<cev::api::audio_cmd>(e);
         // Mute and unmute are one event, 1034, and differ only in the command: 0 here, 1 for
         // unmute. Target and value stay 0 in both.
         EXPECT_EQ(std::vector<int32_t>({r.command, r.target, r.value}), std::vector<int32_t>({0, 0, 0}));
       }},
      {"unmute", [s](auto h) { kmsdk_unmute(h, s); }, 17, 1034,
       [](const auto& e) {
         const auto& r = as<cev::api::audio_cmd>(e);
         EXPECT_EQ(std::vector<int32_t>({r.command, r.target, r.value}), std::vector<int32_t>({1, 0, 0}));
       }},
      {"send_dtmf", [s](auto h) { kmsdk_send_dtmf(h, s, 11); }, 17, 1038,
       [](const auto& e) { EXPECT_EQ(as<cev::api::send_dtmf>(e).digit, 11); }},
      {"start_local_video",
       [](auto h) {
         kmsdk_media_device_info camera{};
         camera.type = 3;
         camera.device_id = capi_text("synthetic");
         kmsdk_video_render render{};
         // Kind 2 goes with the file member of info. In the request the file becomes an object of
         // its own, so its presence is asserted before the path is read.
         render.kind = 2;
         render.info.file.path = capi_text("/tmp/preview.y4m");
         kmsdk_start_local_video(h, &camera, &render);
       },
       1041, 0,
       [](const auto& e) {
         const auto& r = as<cev::api::start_local_video>(e);
         EXPECT_EQ(r.device.device_id, "synthetic");
         EXPECT_EQ(r.render.kind, 2);
         ASSERT_TRUE(r.render.file);
         EXPECT_EQ(r.render.file->path, "/tmp/preview.y4m");
       }},
      {"stop_local_video", [](auto h) { kmsdk_stop_local_video(h); }, 1042, 0, nullptr},
  };
}

// Each row gets a new rig with one request already waiting. The function under test must add
// exactly one more, at index 1; a wrapped one is then unpacked through a second queue to compare
// the inner id and contents.
TEST(KmsdkCInterface, EveryRequestIsQueuedWithItsIdPlaceAndContents) {
  for (const auto& c : capi_cases()) {
    SCOPED_TRACE(c.name);
    CApiQueueRig rig;
    // Something already waits: the request goes behind it.
    rig.svc->get_queue().post(cev::api::apply_preferences());
    c.call(rig.handle());
    auto queued = rig.drain();
    ASSERT_EQ(queued.size(), 2u);
    const auto& mine = queued[1];
    // Id 1030 is the request posted beforehand; finding it still first shows that the function did
    // not overtake it.
    EXPECT_EQ(queued[0]->id(), 1030);
    EXPECT_EQ(mine->id(), c.id);
    if (c.inner == 0) {
      if (c.check) c.check(mine->held());
      continue;
    }
    // The wrapper names the session and hands its request on with its own id.
    const auto& wrapper = static_cast<const cev::session_api_call&>(mine->held());
    // Only the address is compared. kSession points at no object, so nothing here may read through
    // it.
    EXPECT_EQ(wrapper.session, kSession);
    // A bare queue stands where a call's own queue would be; forward puts the inner request into
    // it, and it is popped from there like any other event.
    kcl::smx::event_queue call_queue;
    ASSERT_TRUE(wrapper.forward(call_queue));
    bool closed = false;
    auto inner = call_queue.pop(closed);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->id(), c.inner);
    if (c.check) c.check(inner->held());
  }
}

TEST(KmsdkCInterface, AWrappedRequestNamesItselfThenItsWrapper) {
  kcltest::LogCapture log;
  CApiQueueRig rig;
  // One call gives two log lines in a fixed order: the inner request is named first, and the
  // wrapper that carries it second.
  kmsdk_send_dtmf(rig.handle(), kSession, 3);
  const auto lines = log.lines_with("firing event: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("firing event: api::send_dtmf"), std::string::npos);
  EXPECT_NE(lines[1].find("firing event: session_api_call"), std::string::npos);
}

// Runs one creation for each session kind and checks the returned handle against the request
// queued for it. Identities and texts are the same in all cases, so only the id, the class and the
// call kind vary.
TEST(KmsdkCInterface, SessionKindsGiveTheirHandleAndCallKind) {
  struct KindCase {
    int32_t kind;
    int id;
    bool conference;
    int32_t call_kind;
  };
  // Kind 3 makes a conference (id 1007, call kind 2) and kind 2 an outgoing session with call kind
  // 0. Kinds 0 and 1 give call kind 1, and so does 7, which stands for a value with no case of its
  // own.
  for (const KindCase& k : {KindCase{3, 1007, true, 2}, KindCase{2, 1006, false, 0}, KindCase{0, 1006, false, 1},
                            KindCase{1, 1006, false, 1}, KindCase{7, 1006, false, 1}}) {
    SCOPED_TRACE(k.kind);
    CApiQueueRig rig;
    kmsdk_session_create_info info{};
    info.kind = k.kind;
    info.local_identity = capi_text("alice");
    info.caller_id = capi_text("5551234");
    info.remote_identity = capi_text("bob");
    info.extra = capi_text("x");
    void* handle = kmsdk_create_session(rig.handle(), &info);
    // The handle is there at once, although nothing has handled the request yet.
    ASSERT_NE(handle, nullptr);
    auto queued = rig.drain();
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_EQ(queued[0]->id(), k.id);
    // Generic because the two creation events are different types that share these field names.
    const auto check = [&](const auto& e) {
      // The queued request holds the only reference to the new handle.
      EXPECT_EQ(e.session.get(), handle);
      // The pointer given to the C caller does not count as an owner, so the session object goes
      // away with the queued request and the handle must not be used after that.
      EXPECT_EQ(e.session.use_count(), 1);
      // Together with the next line this shows that the object is exactly one of the two classes,
      // as the kind asks.
      EXPECT_EQ(dynamic_cast<kmsdk::conference_session*>(e.session.get()) != nullptr, k.conference);
      EXPECT_EQ(dynamic_cast<kmsdk::outgoing_session*>(e.session.get()) != nullptr, !k.conference);
      EXPECT_EQ(e.call_kind, k.call_kind);
      EXPECT_EQ(e.local_identity, "alice");
      EXPECT_EQ(e.caller_id, "5551234");
      EXPECT_EQ(e.remote_identity, "bob");
      EXPECT_EQ(e.display, "bob");  // no display name: the remote identity
      EXPECT_EQ(e.extra, "x");
    };
    if (k.conference) {
      const auto& e = as<cev::api::create_conf_session>(queued[0]->held());
      check(e);
      // The conference request also carries six entries in fixed, which the function adds without
      // any input from the record.
      EXPECT_EQ(e.fixed.size(), 6u);
    } else {
      check(as<cev::api::create_outgoing_session>(queued[0]->held()));
    }
  }
}

// The counterpart to the fallback checked above: when a display name is given, it is used instead
// of the remote identity.
TEST(KmsdkCInterface, AGivenDisplayNameIsCopied) {
  CApiQueueRig rig;
  kmsdk_session_create_info info{};
  info.kind = 1;
  info.remote_identity = capi_text("bob");
  info.display_name = capi_text("Bob B.");
  kmsdk_create_session(rig.handle(), &info);
  auto queued = rig.drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(as<cev::api::create_outgoing_session>(queued[0]->held()).display, "Bob B.");
}

TEST(KmsdkCInterface, DefaultDevicesAndRingingLogTheirFirstEntries) {
  kcltest::LogCapture log;
  CApiQueueRig rig;
  // Null lists and an empty ringing list have no first entry to name, yet both calls still queue
  // their requests.
  kmsdk_set_default_devices(rig.handle(), kmsdk_media_audio, nullptr, nullptr);
  kmsdk_ringing_info_list none{0, nullptr};
  kmsdk_set_ringing_info(rig.handle(), kSession, &none);
  // Has to come before the next call, because the capture keeps all lines and that call does log
  // devices.
  EXPECT_FALSE(log.contains("device=["));
  kmsdk_media_device_info_list capture{};
  capture.count = 1;
  capture.devices[0].device_id = capi_text("mic");
  kmsdk_media_device_info_list render{};
  render.count = 2;
  render.devices[0].device_id = capi_text("speaker");
  render.devices[1].device_id = capi_text("other");
  kmsdk_set_default_devices(rig.handle(), kmsdk_media_audio, &capture, &render);
  EXPECT_TRUE(log.contains("catp device=[mic]"));
  EXPECT_TRUE(log.contains("rndr device=[speaker]"));
  // The second render device is in the list but must not be logged; only the first entry of each
  // list is.
  EXPECT_FALSE(log.contains("[other]"));
  // Two device calls and one ringing call, one request each.
  EXPECT_EQ(rig.drain().size(), 3u);
}

// A handle that is not a live SDK service is logged and nothing is done with
// it: nothing queued, no handle made, nothing read through it.
TEST(KmsdkCInterface, ARefusedHandleIsLoggedAndNothingIsDone) {
  kcltest::LogCapture log;
  CApiQueueRig rig;
  int not_a_service = 0;
  // The false handle points at a live int, so the final check can tell whether anything was
  // written through it.
  auto* const bogus = reinterpret_cast<tag_service_handle*>(&not_a_service);
  kmsdk_session_create_info info{};
  info.kind = 1;
  EXPECT_EQ(kmsdk_create_session(bogus, &info), nullptr);
  kmsdk_start(bogus);
  kmsdk_hold(bogus, kSession);
  // With a good handle this call and kmsdk_stop wait until the machine has handled them. Nothing
  // drives a machine here, so the refusal must come before the wait or the test would hang.
  kmsdk_register_callback(bogus, &sysmrig::Rig::on_report, nullptr);
  kmsdk_stop(bogus);
  EXPECT_EQ(rig.svc->get_queue().size(), 0u);
  // Five calls were made with the false handle, and each must log its refusal once.
  EXPECT_EQ(log.count("the service is corrupted"), 5);
  const auto lines = log.lines_with("the service is corrupted");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("KCL"), std::string::npos);
  EXPECT_EQ(not_a_service, 0);
}

TEST(KmsdkCInterface, VersionCreationAndRelease) {
  kcltest::LogCapture log;
  // Starts from values that are not the real version, so that both fields are seen to be
  // overwritten.
  kmsdk_version v{7, 7};
  EXPECT_EQ(kmsdk_get_version(&v), &v);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(kmsdk_get_version(nullptr), nullptr);

  kmsdk_create_info info{};
  info.user_name = capi_text("alice");
  info.threaded = 1;
  // The SDK reports version 1.0, so asking for major version 2 makes the creation fail with a null
  // handle and a log line.
  info.required_major = 2;
  EXPECT_EQ(kmsdk_create(&info), nullptr);
  EXPECT_TRUE(log.contains("creating service v1.0"));
  EXPECT_TRUE(log.contains("service create failed"));
  EXPECT_EQ(kmsdk_create(nullptr), nullptr);

  // Releasing nothing still says so.
  kmsdk_destroy(nullptr);
  // Exactly one, so the two failed creations above logged no release of their own.
  EXPECT_EQ(log.count("releasing service"), 1);
  EXPECT_EQ(log.count("service released"), 1);
}

// The creation record becomes the system's parameters: texts copied, the
// directories with slashes, the proxy's port cut to 16 bits; a proxy of
// type 0 is not read at all.
TEST(KmsdkCInterface, TheCreationRecordBecomesTheSystemsParameters) {
  // The first two fields go into the creation record; the kept ones are what the system's
  // configuration must hold afterwards.
  struct ProxyCase {
    int32_t type;
    uint32_t port;
    int32_t kept_type;
    int32_t kept_port;
    const char* kept_address;
  };
  // 0x11080 is 69760, which doesn't fit in 16 bits; cutting it leaves 0x1080, or 4224. In the
  // second case the port would fit, but type 0 leaves port and address at 0 and empty.
  for (const ProxyCase& p : {ProxyCase{2, 0x11080u, 2, 0x1080, "proxy.example"}, ProxyCase{0, 1080u, 0, 0, ""}}) {
    SCOPED_TRACE(p.type);
    kmsdk_create_info info{};
    info.user_name = capi_text("alice");
    info.user_identity = capi_text("alice/r1");
    info.login_name = capi_text("alice");
    // The doubled backslashes are C escapes: the text is C:\cache\app, and each backslash in it
    // becomes a slash.
    info.cache_directory = capi_text("C:\\cache\\app");
    info.sound_directory = capi_text("sounds\\ring");
    info.client_version = capi_text("msgr-1.0.7");
    info.connection_type = 3;
    // Equals the SDK's own major version; the creation is refused when 2 is asked for.
    info.required_major = 1;
    info.proxy.type = p.type;
    info.proxy.address = capi_text("proxy.example");
    info.proxy.port = p.port;
    info.proxy.user = capi_text("u");
    tag_service_handle* h = kmsdk_create(&info);
    ASSERT_NE(h, nullptr);
    // The handle leads to the general service class, and the cast confirms that the SDK's own
    // service is behind it. The pointer is only borrowed: the handle still owns the service.
    auto* svc = dynamic_cast<kmsdk::service*>(kcl::sf::service::from_handle(h));
    ASSERT_NE(svc, nullptr);
    const kmsdk::system& sys = *svc->get_system();
    // The full user_identity comes first in the array, ahead of the plain name; the third slot
    // stays empty as nothing in the record fills it.
    EXPECT_EQ(sys.identity[0], "alice/r1");
    EXPECT_EQ(sys.identity[1], "alice");
    EXPECT_EQ(sys.identity[2], "");
    EXPECT_EQ(sys.directories[0], "C:/cache/app");
    EXPECT_EQ(sys.config.sound_directory, "sounds/ring");
    EXPECT_EQ(sys.config.client_version, "msgr-1.0.7");
    // The record's threaded field was left at zero, which arrives as thread mode 0.
    EXPECT_EQ(sys.thread_mode, 0);
    EXPECT_EQ(sys.config.proxy.type, p.kept_type);
    EXPECT_EQ(sys.config.proxy.port, p.kept_port);
    EXPECT_EQ(sys.config.proxy.ip, p.kept_address);
    // Ends the service, so svc and sys must not be used past this point; the next case creates its
    // own.
    kmsdk_destroy(h);
  }
}

}  // namespace
