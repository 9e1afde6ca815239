// The registration and account-information owners: each report becomes one
// event in the system's queue with what it carries; service creation and
// registration failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_log.h"
#include "fake_signalling.h"
#include "fnd/run_loop.h"
#include "kcl/callstat.h"
#include "kcl/settings.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/signalling_wrappers.h"
#include "kmsdk/system_events.h"
#include "log_capture.h"
#include "st_acctinfo/config.h"
#include "st_reg/config.h"

namespace {

namespace ev = kmsdk::fsm::event;

std::unique_ptr<kcl::smx::detail::event_holder_base> wrappers_pop(kcl::smx::event_queue& q) {
  bool closed = false;
  return q.pop(closed);
}

class WrapperTest : public ::testing::Test {
 protected:
  WrapperTest() {
    cfg_.protocol = &signalling_;
    info_.thread = 0;
    info_.protocol = reinterpret_cast<tag_service_handle*>(&signalling_);
  }
  std::unique_ptr<kmsdk::st_reg> make_reg() {
    return std::make_unique<kmsdk::st_reg>(
        info_, queue_, [this](const tag_st_reg_create_info& i) { return st_reg::create(i, cfg_); });
  }
  // The ids of every event queued so far, oldest first.
  std::vector<int> drained_ids() {
    std::vector<int> ids;
    while (auto h = wrappers_pop(queue_)) ids.push_back(h->id());
    return ids;
  }

  kcltest::LogCapture log_;
  fakes::FakeSignalling signalling_;
  st_reg::config cfg_;
  tag_st_reg_create_info info_;
  kcl::smx::event_queue queue_;
};

// Both texts must outlive the pair.
tag_st_pair wrappers_pair(std::string_view name, std::string_view value) {
  return tag_st_pair{{static_cast<uint32_t>(name.size()), name.data()},
                     {static_cast<uint32_t>(value.size()), value.data()}};
}

tag_st_list wrappers_list(const std::vector<tag_st_pair>& pairs) {
  tag_st_list list{};
  list.count = static_cast<uint32_t>(pairs.size());
  list.element_size = sizeof(tag_st_pair);
  list.entries = pairs.empty() ? nullptr : pairs.data();
  return list;
}

TEST_F(WrapperTest, LoginResultCarriesAddressPortAndKeepAliveRange) {
  struct keepalive_case {
    const char* header;  // null: no K-Keepalive header
    int minimum, maximum;
  };
  const keepalive_case cases[] = {{nullptr, 58, 598},           {"min=30; max=300", 30, 300},
                                  {"max=120", 58, 120},         {"min=abc; max= 77x", 58, 77},
                                  {"min=99999999999", 58, 598}, {"xmin=5; xmax=6", 58, 598},
                                  {"", 58, 598}};
  auto reg = make_reg();
  for (const auto& c : cases) {
    const std::string address = "127.0.0.1", name = "K-Keepalive", other = "K-Other";
    const std::string value = c.header ? c.header : "";
    std::vector<tag_st_pair> pairs = {wrappers_pair(other, "min=1")};
    if (c.header) pairs.push_back(wrappers_pair(name, value));
    st_reg_login_ok_info record{};
    record.local_address = kcl::to_pod(address);
    record.server_port = 5070;
    record.custom.headers = wrappers_list(pairs);
    reg->on_callback(st_reg_logged_in, &record);
    auto h = wrappers_pop(queue_);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->id(), 2004);
    const auto& e = static_cast<const ev::streg::login_ok&>(h->held());
    EXPECT_EQ(e.address, "127.0.0.1");
    EXPECT_EQ(e.port, 5070);
    EXPECT_EQ(e.keepalive_min, c.minimum) << value;
    EXPECT_EQ(e.keepalive_max, c.maximum) << value;
  }
}

TEST_F(WrapperTest, EachRegistrationCodeBecomesItsEvent) {
  auto reg = make_reg();
  for (int code : {0, 8, 99, -1}) reg->on_callback(code, nullptr);
  EXPECT_TRUE(drained_ids().empty()) << "codes outside 1-7 post nothing";

  reg->on_callback(st_reg_logged_out, nullptr);
  reg->on_callback(st_reg_logged_out_cleanup, nullptr);
  EXPECT_EQ(drained_ids(), (std::vector<int>{2006, 2006}));

  st_reg_login_fail_info fail{};
  fail.reason = 4;
  reg->on_callback(st_reg_login_failed, &fail);
  tag_pod_string empty{};
  reg->on_callback(st_reg_authenticating, &empty);
  int32_t net = 5;
  reg->on_callback(st_reg_network_error_code, &net);
  auto h = wrappers_pop(queue_);
  EXPECT_EQ(static_cast<const ev::streg::login_failed&>(h->held()).reason, 4);
  h = wrappers_pop(queue_);
  EXPECT_EQ(h->id(), 2003);
  EXPECT_EQ(static_cast<const ev::streg::authenticating&>(h->held()).challenge, "");
  h = wrappers_pop(queue_);
  EXPECT_EQ(static_cast<const ev::streg::network_error&>(h->held()).code, 5);
  EXPECT_TRUE(log_.contains("firing event: st_reg::logout_ok"));
}

TEST_F(WrapperTest, AnIncomingSessionBringsItsCreationRecord) {
  auto reg = make_reg();
  std::shared_ptr<kmsdk::in::service_create_info> made;
  reg->set_incoming_factory([&made](const std::shared_ptr<kmsdk::in::service_create_info>& info) {
    made = info;
    return std::shared_ptr<kmsdk::in::service>();
  });
  const std::string bob = "bob", bob_name = "Bob", caller = "+15551234", caller_name = "anonymous";
  const std::string pstn = "K-PSTN-Info", yes = "pstn=yes", conf = "K-Conf-Info", conf_id = "conf-id=42",
                    token = "K-Token", token_value = "t0k", ua = "K-Peer-User-Agent", ua_value = "peer/1.9";
  std::vector<tag_st_pair> headers = {wrappers_pair(pstn, yes), wrappers_pair(conf, conf_id),
                                      wrappers_pair(token, token_value), wrappers_pair(ua, ua_value)};
  st_reg_incoming_session_info record{};
  int session_marker = 0;
  record.session = &session_marker;
  record.params.local_user = kcl::to_pod(bob);
  record.params.local_name = kcl::to_pod(bob_name);
  record.params.remote_user = kcl::to_pod(caller);
  record.params.remote_name = kcl::to_pod(caller_name);
  record.params.custom.headers = wrappers_list(headers);
  record.refresher = 1;
  record.session_timer = 1800;
  reg->on_callback(st_reg_incoming_session, &record);
  auto h = wrappers_pop(queue_);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->id(), 2005);
  const auto& e = static_cast<const ev::streg::new_incoming_session&>(h->held());
  ASSERT_TRUE(e.info);
  EXPECT_EQ(e.info.get(), made.get()) << "the factory made the service from the posted record";
  const auto& r = *e.info;
  EXPECT_EQ(r.protocol, info_.protocol);
  EXPECT_TRUE(r.own_thread);
  EXPECT_EQ(r.direction, 0);
  EXPECT_EQ(r.nat_type, 7) << "until the system sets the call up";
  EXPECT_EQ(r.values.sip_domain, kmsdk::kDefaultSipDomain) << "the default settings until then";
  EXPECT_EQ(r.invitation, &session_marker);
  EXPECT_EQ(r.caller.kind, 0);
  EXPECT_EQ(r.caller.id, "+15551234");
  EXPECT_TRUE(r.pstn);
  EXPECT_EQ(r.caller_name(), "") << "an anonymous phone caller";
  EXPECT_EQ(r.callee.id, "bob");
  EXPECT_EQ(r.callee.display_name, "Bob");
  EXPECT_EQ(r.token, "t0k");
  EXPECT_EQ(r.peer_user_agent, "peer/1.9");
  EXPECT_EQ(r.server_info, "");
  EXPECT_EQ(r.conf_id, "42");
  EXPECT_TRUE(r.has_conf_id);
  EXPECT_EQ(r.refresher, 1);
  EXPECT_EQ(r.refresh_interval, 1800u);

  // A computer caller of that name keeps it; without a factory no service.
  // Without the service's name for the caller, the caller's own (its
  // User-Agent, which the signalling service gives among the headers) names
  // it, and is no extension header of the call.
  const std::string computer_caller = "anonymous", user_agent = "User-Agent", own_agent = "Korvi Voice,2.0";
  std::vector<tag_st_pair> plain = {wrappers_pair(token, token_value), wrappers_pair(user_agent, own_agent)};
  record.params.remote_user = kcl::to_pod(computer_caller);
  record.params.custom.headers = wrappers_list(plain);
  reg->set_incoming_factory({});
  reg->on_callback(st_reg_incoming_session, &record);
  h = wrappers_pop(queue_);
  ASSERT_TRUE(h);
  const auto& second = static_cast<const ev::streg::new_incoming_session&>(h->held());
  EXPECT_FALSE(second.service);
  EXPECT_EQ(second.info->caller.kind, 1);
  EXPECT_EQ(second.info->caller_name(), "anonymous");
  EXPECT_FALSE(second.info->has_conf_id);
  EXPECT_EQ(second.info->peer_user_agent, "Korvi Voice,2.0");
  EXPECT_EQ(second.info->headers.size(), 1u);
  EXPECT_EQ(second.info->token, "t0k");
}

TEST_F(WrapperTest, OnlyABillingBodyBecomesAccountInformation) {
  tag_st_acctinfo_create_info info{};
  info.thread = 0;
  info.protocol = info_.protocol;
  kmsdk::st_acctinfo acct(info, queue_, [this](const tag_st_acctinfo_create_info& i) {
    return st_acctinfo::create(i, signalling_);
  });
  const std::string billing = "billing+xml", other = "other+xml", body = "<balance>5</balance>";
  std::vector<tag_st_pair> only_other = {wrappers_pair(other, body)};
  std::vector<tag_st_pair> both = {wrappers_pair(other, "x"), wrappers_pair(billing, body)};
  st_custom_params note{};
  note.contents = wrappers_list(only_other);
  acct.on_callback(st_acctinfo_notification, &note);
  st_acctinfo_failure_info lost{};
  acct.on_callback(st_acctinfo_subscription_lost, &lost);
  acct.on_callback(st_acctinfo_notification, nullptr);
  EXPECT_TRUE(drained_ids().empty());
  note.contents = wrappers_list(both);
  acct.on_callback(st_acctinfo_notification, &note);
  auto h = wrappers_pop(queue_);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id(), 4002);
  EXPECT_EQ(static_cast<const ev::stacct::account_info&>(h->held()).text, body);
}

// A scripted lower service for the owner's creation and destruction rules.
struct scripted_record {
  int unused = 0;
};
std::vector<std::string>& wrappers_calls() {
  static std::vector<std::string> calls;
  return calls;
}
tag_service_handle* wrappers_fake_handle() {
  static int storage = 0;
  return reinterpret_cast<tag_service_handle*>(&storage);
}
bool wrappers_fake_destroy(tag_service_handle*) {
  wrappers_calls().push_back("destroy");
  return true;
}
bool wrappers_fake_unregister(tag_service_handle*, const tag_service_registration*) {
  wrappers_calls().push_back("unregister");
  return true;
}
tag_service_registration* wrappers_refuse(tag_service_handle*, tag_service_callback, void*) {
  wrappers_calls().push_back("register");
  return nullptr;
}
tag_service_registration* wrappers_accept(tag_service_handle*, tag_service_callback, void*) {
  wrappers_calls().push_back("register");
  static int storage = 0;
  return reinterpret_cast<tag_service_registration*>(&storage);
}

using scripted_owner = kmsdk::owned_service<scripted_record>;

TEST(ServiceOwner, CreationRegistrationAndDestructionOrder) {
  kcltest::LogCapture log;
  auto& calls = wrappers_calls();
  const auto create = [](const scripted_record&) { return wrappers_fake_handle(); };
  const auto fail = [](const scripted_record&) { return static_cast<tag_service_handle*>(nullptr); };

  calls.clear();
  EXPECT_THROW(scripted_owner({}, fail, &wrappers_fake_destroy, &wrappers_accept, &wrappers_fake_unregister),
               kcl::exception);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.contains("unable to create the service"));

  calls.clear();
  EXPECT_THROW(scripted_owner({}, create, &wrappers_fake_destroy, &wrappers_refuse, &wrappers_fake_unregister),
               kcl::exception);
  EXPECT_EQ(calls, (std::vector<std::string>{"register", "destroy"})) << "the new service is destroyed first";
  EXPECT_TRUE(log.contains("unable to register the service callback"));

  calls.clear();
  { scripted_owner owner({}, create, &wrappers_fake_destroy, &wrappers_accept, &wrappers_fake_unregister); }
  EXPECT_EQ(calls, (std::vector<std::string>{"register", "unregister", "destroy"}));

  calls.clear();
  { scripted_owner plain({}, create, &wrappers_fake_destroy, nullptr, nullptr); }
  EXPECT_EQ(calls, (std::vector<std::string>{"destroy"})) << "without registration only the destroy runs";
}

}  // namespace

namespace {

// A registration service over the scripted signalling, its server lookups
// answered at once with loopback, its pinhole detection idle.
struct null_pinhole : st_reg::pinhole_detector {};

st_reg::config wrappers_loopback_config(fakes::FakeSignalling& signalling) {
  st_reg::config cfg;
  cfg.protocol = &signalling;
  cfg.seed = 1;
  cfg.make_detector = [](const st_reg::pinhole_request&, st_reg::pinhole_result_fn) {
    return std::unique_ptr<st_reg::pinhole_detector>(std::make_unique<null_pinhole>());
  };
  cfg.make_lookup = [](const std::string& host, knet::dns::resolver::callback_type cb) -> st_reg::CsServer::Lookup {
    knet::dns::host_info info;
    info.name = host;
    info.addresses = {"127.0.0.1"};
    auto view = info.c_view();
    cb(KNET_DNS_HOST_INFO, &view);
    return std::make_shared<int>(0);
  };
  return cfg;
}

void wrappers_pump() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }

TEST(RegistrationOwner, ALoginAndLogoutOfTheServiceReachTheQueueThroughItsCallback) {
  kcltest::LogCapture log;
  fakes::FakeSignalling signalling;
  signalling.sip_domain = "127.0.0.1";
  kcl::smx::event_queue queue;
  const st_reg::config cfg = wrappers_loopback_config(signalling);
  tag_service_handle* stats = callstat_create();
  tag_st_reg_create_info info;
  info.thread = 0;
  info.protocol = reinterpret_cast<tag_service_handle*>(&signalling);
  info.callstat = stats;
  {
    kmsdk::st_reg reg(info, queue, [&cfg](const tag_st_reg_create_info& i) { return st_reg::create(i, cfg); });
    st_reg_start(reg.handle());
    wrappers_pump();
    st_reg_login_info login;
    login.user = {5, "alice"};
    st_reg_login(reg.handle(), &login);
    wrappers_pump();
    ASSERT_TRUE(p2ptest::waitFor([&] { return signalling.count("send_register") == 1; }));

    const std::string local = "127.0.0.1", name = "K-Keepalive", value = "min=30; max=300";
    const std::vector<tag_st_pair> headers = {wrappers_pair(name, value)};
    st_register_result result;
    result.local_address = kcl::to_pod(local);
    result.server_port = 5070;
    result.custom.headers = wrappers_list(headers);
    signalling.report(st_protocol_register_ok, &result);
    ASSERT_TRUE(p2ptest::waitFor([&] { return queue.size() > 0; }));
    auto h = wrappers_pop(queue);
    ASSERT_EQ(h->id(), 2004);
    const auto& ok = static_cast<const ev::streg::login_ok&>(h->held());
    EXPECT_EQ(ok.address, "127.0.0.1");
    EXPECT_EQ(ok.port, 5070);
    EXPECT_EQ(ok.keepalive_min, 30);
    EXPECT_EQ(ok.keepalive_max, 300);

    st_reg_logout(reg.handle());
    wrappers_pump();
    signalling.report(st_protocol_unregister_ok, nullptr);
    ASSERT_TRUE(p2ptest::waitFor([&] { return queue.size() > 0; }));
    EXPECT_EQ(wrappers_pop(queue)->id(), 2006);
  }
  wrappers_pump();
  EXPECT_EQ(signalling.has_protocol_callback(), false) << "the owner unregistered and destroyed the service";
  callstat_destroy(stats);
  for (const char* key : {"CsServerPortStr", "CsServerPrefPort", "LoginKeepAlive", "LoginPinholeDuration",
                          "CsPinholeServer", "CurrentUserLocalIP"})
    kcl::preferences::remove(key);
}

}  // namespace
