// The SDK's registration port over its signalling and registration services.
#include "kmsdk/system_registration.h"

#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/login_headers.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

constexpr const char* kSysRegCategory = "kmsdk";
constexpr const char* kSysRegContext = "kmsdk::st_registration";
// The only custom content the signalling service carries.
const std::string kSysRegCustomData = "k-custom-data";

}  // namespace

st_registration::st_registration(const settings& config, kcl::smx::event_queue& queue, tag_service_handle* callstat,
                                 makers m)
    : config_(config), queue_(queue), callstat_(callstat), makers_(std::move(m)) {}

st_registration::~st_registration() {
  reg_.reset();
  protocol_.reset();
}

void st_registration::start() {
  const std::string& domain = signalling_sip_domain(config_);
  tag_st_protocol_create_info pinfo;
  pinfo.thread = 1;
  pinfo.major = 1;
  pinfo.minor = 0;
  pinfo.sip_domain = kcl::to_pod(domain);
  pinfo.detailed_log = config_.detailed_signaling_log ? 1 : 0;
  pinfo.tcp_signalling = config_.use_tcp_for_sip ? 1 : 0;
  const tag_pod_string names[1] = {kcl::to_pod(kSysRegCustomData)};
  pinfo.custom_content_names = {1, sizeof(tag_pod_string), names};
  pinfo.session_timer = config_.session_timer;
  pinfo.min_session_timer = config_.session_min_timer;
  pinfo.proxy.type = config_.proxy.type;
  pinfo.proxy.address = kcl::to_pod(config_.proxy.ip);
  pinfo.proxy.port = static_cast<uint16_t>(config_.proxy.port);
  pinfo.proxy.user = kcl::to_pod(config_.proxy.user);
  pinfo.proxy.password = kcl::to_pod(config_.proxy.password);
  pinfo.callstat = callstat_;
  reg_.reset();
  protocol_ = std::make_unique<st_protocol_w>(pinfo, queue_, makers_.protocol);
  st_protocol_start(protocol_->handle());

  tag_st_reg_create_info rinfo;
  rinfo.thread = 1;
  rinfo.major = 1;
  rinfo.minor = 0;
  rinfo.protocol = protocol_->handle();
  rinfo.reserved = 0;
  rinfo.callstat = callstat_;
  reg_ = std::make_unique<st_reg>(rinfo, queue_, makers_.registration);
  st_reg_start(reg_->handle());
}

void st_registration::login(const std::string& user, const std::string& login_id) {
  if (!reg_) return;
  korvi_extension_helper headers;
  fill_user_agent(headers, config_);
  st_reg_login_info info;
  info.user = kcl::to_pod(user);
  info.alias = kcl::to_pod(login_id);
  info.password = {};
  headers.export_list(info.custom.headers);
  st_reg_login(reg_->handle(), &info);
}

void st_registration::answer_challenge(const fsm::event::api::challenge_reply& reply) {
  if (!reg_) return;
  korvi_extension_helper headers =
      challenge_reply_headers(config_, reply.cookie_k, reply.cookie_t, reply.kind, reply.crumb);
  st_auth_response auth;
  headers.export_list(auth.headers);
  st_reg_auth_response(reg_->handle(), &auth);
}

void st_registration::logout() {
  if (reg_) st_reg_logout(reg_->handle());
}

void st_registration::stop() {
  if (reg_) st_reg_stop(reg_->handle());
  if (protocol_) st_protocol_stop(protocol_->handle());
  reg_.reset();
  protocol_.reset();
  kcl_log_info(kSysRegCategory, kSysRegContext, "%s", "signalling and registration released");
}

void compose_system(system& s) {
  auto registration = std::make_unique<st_registration>(s.config, s.queue());
  st_registration* reg = registration.get();
  s.registration = std::move(registration);
  s.protocol_handle = [reg] { return reg->protocol_handle(); };
  install_session_handlers(s, program_call_makers());
}

void install_session_handlers(system& s, call_makers makers) {
  auto table = std::make_unique<session_table>();
  auto handlers = std::make_shared<sdk_handlers>(*table, std::move(makers));
  s.sessions = std::move(table);
  s.handlers = handlers;
  sdk_handlers* h = handlers.get();
  h->default_ringing = default_ringing_info(s.config);
  s.final_stats = [h] { return h->stats_text(); };
  s.write_stats = [h](const system& sys) { h->write_stats(sys); };
  s.on_logged_in = [h](system& sys) { h->on_logged_in(sys); };
  s.on_logged_out = [h](system&) { h->on_logged_out(); };
}

}  // namespace kmsdk
