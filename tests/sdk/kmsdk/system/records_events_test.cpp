// The settings copy a call's creation record carries, and the system's own
// events: ids, names and copies.
#include <gtest/gtest.h>

#include "kmsdk/codecs.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/system_events.h"
#include "log_capture.h"

namespace {

TEST(CreateRecords, SettingsCopiesInACallsRecordShareCodecsAndDestroyIndependently) {
  kmsdk::settings s;
  s.disabled_audio_codecs.push_back(std::make_shared<kmsdk::audio_codec>("PCMU", 0, 0));
  auto record = std::make_shared<kmsdk::in::service_create_info>();
  record->values = s;
  const kmsdk::session_create_info_ptr held = record;
  const kmsdk::settings copy = held->values;
  record.reset();
  EXPECT_EQ(copy.disabled_audio_codecs.at(0).get(), s.disabled_audio_codecs[0].get());
  EXPECT_EQ(s.disabled_audio_codecs[0].use_count(), 3);
}

// Every system event: its id, its logged name, and a copy through the queue.
template <class E>
const E& pop_as(kcl::smx::event_queue& q, int id) {
  static std::unique_ptr<kcl::smx::detail::event_holder_base> last;
  bool closed = false;
  last = q.pop(closed);
  EXPECT_TRUE(last);
  EXPECT_EQ(last->id(), id);
  return static_cast<const E&>(last->held());
}

TEST(SystemEvents, IdsNamesAndCopies) {
  namespace ev = kmsdk::fsm::event;
  kcltest::LogCapture log;
  kcl::smx::event_queue q;
  {
    ev::streg::login_ok e;
    e.address = "127.0.0.1";
    e.port = 5060;
    q.post(e);
    const auto& got = pop_as<ev::streg::login_ok>(q, 2004);
    EXPECT_EQ(got.address, "127.0.0.1");
    EXPECT_EQ(got.port, 5060);
    EXPECT_EQ(got.keepalive_min, 58);
    EXPECT_EQ(got.keepalive_max, 598);
    EXPECT_STREQ(got.name(), "st_reg::login_ok");
  }
  {
    ev::streg::authenticating e;
    e.challenge = "nonce";
    q.post(e);
    EXPECT_EQ(pop_as<ev::streg::authenticating>(q, 2003).challenge, "nonce");
  }
  {
    ev::streg::new_incoming_session e;
    e.info = std::make_shared<kmsdk::in::service_create_info>();
    q.post(e);
    const auto& got = pop_as<ev::streg::new_incoming_session>(q, 2005);
    EXPECT_EQ(got.info.get(), e.info.get());
    EXPECT_EQ(e.info.use_count(), 2);
  }
  q.post(ev::streg::logout_ok());
  EXPECT_STREQ(pop_as<ev::streg::logout_ok>(q, 2006).name(), "st_reg::logout_ok");
  {
    ev::streg::login_failed e;
    e.reason = 4;
    q.post(e);
    EXPECT_EQ(pop_as<ev::streg::login_failed>(q, 2007).reason, 4);
    ev::streg::network_error n;
    n.code = 5;
    q.post(n);
    EXPECT_EQ(pop_as<ev::streg::network_error>(q, 2008).code, 5);
  }
  {
    ev::stacct::account_info e;
    e.text = "<billing/>";
    q.post(e);
    const auto& got = pop_as<ev::stacct::account_info>(q, 4002);
    EXPECT_EQ(got.text, "<billing/>");
    EXPECT_STREQ(got.name(), "st_acctinfo::account_info");
  }
  q.post(ev::api::detect_bw());
  EXPECT_STREQ(pop_as<ev::api::detect_bw>(q, 1031).name(), "api::detect_bw");
  {
    q.post(ev::api::detect_bw_result(800, 300, true));
    const auto& got = pop_as<ev::api::detect_bw_result>(q, 1032);
    EXPECT_EQ(got.download, 800u);
    EXPECT_EQ(got.upload, 300u);
    EXPECT_EQ(got.success, 1);
  }
  {
    ev::rmch::local_frame_rate r;
    r.rate = 15;
    q.post(r);
    EXPECT_EQ(pop_as<ev::rmch::local_frame_rate>(q, 6010).rate, 15);
    ev::rmch::local_frame_size z;
    z.width = 640;
    z.height = 480;
    q.post(z);
    const auto& got = pop_as<ev::rmch::local_frame_size>(q, 6011);
    EXPECT_EQ(got.width * got.height, 640 * 480);
    EXPECT_STREQ(got.name(), "rmc::local_frame_size");
  }
  {
    ev::conf::add_incoming e;
    e.values.bw_port = 7000;
    e.media.push_back(std::make_shared<kmsdk::audio_media_info>(4));
    q.post(e);
    const auto& got = pop_as<ev::conf::add_incoming>(q, 7005);
    EXPECT_EQ(got.values.bw_port, 7000);
    EXPECT_EQ(got.media.size(), 1u);
    EXPECT_STREQ(got.name(), "conf::add_incoming");
  }
  {
    ev::nat_type_detected n;
    n.nat_type = 2;
    n.text = "1.2.3.4:5";
    q.post(n);
    const auto& got = pop_as<ev::nat_type_detected>(q, 12);
    EXPECT_EQ(got.text, "1.2.3.4:5");
    q.post(ev::nat_type_detection_error());
    EXPECT_STREQ(pop_as<ev::nat_type_detection_error>(q, 13).name(), "nat_type_detection_error");
  }
  {
    kmsdk::settings s;
    s.upload_bw = 99;
    q.post(ev::update_settings(s));
    EXPECT_EQ(pop_as<ev::update_settings>(q, 16).values.upload_bw, 99);
  }
  EXPECT_TRUE(log.contains("firing event: st_reg::login_ok"));
  EXPECT_TRUE(log.contains("firing event: st_acctinfo::account_info"));
  EXPECT_TRUE(log.contains("firing event: conf::add_incoming"));
}

}  // namespace
