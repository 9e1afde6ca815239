// The subscription utility: a subscription is the SUBSCRIBE that create
// built; its responses and NOTIFYs give the subscription codes.
#include "utilities.h"

#include "bodies.h"
#include "kcl/log.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"

namespace {

using st_protocol::kCategory;

void entering_subscription_function(const char* context) { kcl_log_info(kCategory, context, "%s", "entering function"); }

// The report is dropped when the handle is null or no longer gives a live service with a system.
// The record is a local of each caller, so its address holds only until this call returns.
void report(tag_service_handle* handle, int code, st_subscription_report& data) {
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (owner && owner->system()) owner->system()->report(code, &data);
}

}  // namespace

// A null run loop is accepted: subscribe then refuses to send, and process_cb neither answers nor
// passes on a request.
st_protocol_rsip_sub_utl::st_protocol_rsip_sub_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop,
                                                   kcl::sf::service* service)
    : runloop_(std::move(runloop)), service_(service) {
  if (runloop_) runloop_->set_sub_utl(this);
}

// Subscriptions still alive die with the service that made them.
st_protocol_rsip_sub_utl::~st_protocol_rsip_sub_utl() {
  // These two maps hold plain pointers, so clearing them frees nothing. The messages belong to
  // live_, which also still holds those that were unsubscribed but not destroyed.
  owners_.clear();
  subscriptions_.clear();
  // The keys are untyped pointers; without the cast, delete would not run the message's
  // destructor.
  for (const auto& entry : live_) delete static_cast<const sip::Message*>(entry.first);
}

// Looks the pointer up by value and never follows it, so a pointer that was already destroyed can
// be tested. The other methods ask this before they cast the caller's pointer.
bool st_protocol_rsip_sub_utl::live(const void* subscription) const {
  return subscription && live_.count(subscription) != 0;
}

// Builds and records the request but sends nothing; subscribe does that. The pointer given back
// stays valid until destroy or the end of this utility.
void st_protocol_rsip_sub_utl::create(tag_service_handle* handle, st_protocol::subscribe_params params,
                                      void** result) {
  static constexpr const char* kCtx = "st_protocol_rsip_sub_utl::create";
  entering_subscription_function(kCtx);
  // Cleared first, so that each early return below leaves the caller with null.
  if (result) *result = nullptr;
  if (params.event.empty()) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** invalid package name");
    return;
  }
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (!owner || !owner->system()) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** invalid service handle");
    return;
  }
  const st_protocol::login_info& login = owner->system()->login();
  kcl_log_info(kCategory, kCtx, ":: username=%s", login.user.c_str());
  // With user 1001, server host and port 5060 this gives sip:1001@host:5060;transport=tcp. The
  // same address serves as target, To, From and Contact.
  const std::string uri =
      "sip:" + login.user + "@" + login.server_address + ":" + std::to_string(login.server_port) + ";transport=tcp";
  sip::RequestSpec spec;
  spec.method = "SUBSCRIBE";
  spec.request_uri = uri;
  spec.to = "<" + uri + ">";
  spec.from = spec.to;
  spec.contact = spec.to;
  spec.call_id = st_protocol::generate_uuid();
  // SIP requires a branch to begin with this fixed prefix; the uuid makes it unique for the
  // request.
  spec.branch = "z9hG4bK" + st_protocol::generate_uuid();
  sip::Message msg = sip::make_request(spec);
  if (!msg) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** login information does not make a valid address");
    return;
  }
  // A negative time becomes 0, so -5 is sent as 0 while 3600 stays 3600.
  msg.set_expires(params.expires < 0 ? 0 : params.expires);
  msg.set_event(params.event);
  msg.set_user_agent(st_protocol::kUserAgent);
  auto* subscription = new sip::Message(std::move(msg));
  const std::string id = subscription->call_id();
  // Incoming messages carry only the Call-ID, so two maps lead from it to the handle and the
  // message. live_ is keyed by the pointer the caller holds, and its false means not sent yet.
  owners_[id] = handle;
  subscriptions_[id] = subscription;
  live_[subscription] = false;
  if (result) *result = subscription;
}

void st_protocol_rsip_sub_utl::subscribe(tag_service_handle*, void* subscription) {
  static constexpr const char* kCtx = "st_protocol_rsip_sub_utl::subscribe";
  entering_subscription_function(kCtx);
  if (!live(subscription) || !runloop_) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** failed to get subs message");
    return;
  }
  auto* msg = static_cast<sip::Message*>(subscription);
  // A repeated SUBSCRIBE is a new request of the same dialog.
  bool& sent = live_[subscription];
  if (sent) {
    // The first send keeps the CSeq and branch from create. A repeat that kept them too could be
    // taken for a retransmission.
    msg->bump_cseq();
    msg->new_branch("");
  }
  sent = true;
  runloop_->send(*msg);
  kcl_log_info(kCategory, kCtx, "%s", "Sent Subscribe message");
}

// Sends nothing to the server: it forgets the Call-ID and reports success before it returns. The
// message stays in live_, so the pointer is valid until destroy, but a later NOTIFY no longer
// finds its subscription.
void st_protocol_rsip_sub_utl::unsubscribe(tag_service_handle* handle, void* subscription) {
  static constexpr const char* kCtx = "st_protocol_rsip_sub_utl::unsubscribe";
  entering_subscription_function(kCtx);
  if (!live(subscription)) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** failed to get subs message");
    return;
  }
  const std::string id = static_cast<sip::Message*>(subscription)->call_id();
  owners_.erase(id);
  subscriptions_.erase(id);
  if (handle) {
    st_subscription_report data;
    data.subscription = subscription;
    report(handle, st_protocol_unsubscribe_ok, data);
  }
}

void st_protocol_rsip_sub_utl::destroy(tag_service_handle*, void* subscription) {
  static constexpr const char* kCtx = "st_protocol_rsip_sub_utl::destroy";
  entering_subscription_function(kCtx);
  // A null, unknown or already destroyed pointer ends here, so a second destroy does not free the
  // message twice.
  if (!live(subscription)) return;
  auto* msg = static_cast<sip::Message*>(subscription);
  // A destroyed subscription is forgotten too: its NOTIFYs are refused
  // instead of being reported with a pointer that no longer names anything.
  auto it = subscriptions_.find(msg->call_id());
  // After unsubscribe there is no entry to remove. The pointer is compared as well, so that an
  // entry of another message under the same Call-ID is kept.
  if (it != subscriptions_.end() && it->second == msg) {
    owners_.erase(it->first);
    subscriptions_.erase(it);
  }
  live_.erase(subscription);
  delete msg;
}

// Takes both answers to SUBSCRIBE and incoming requests, and matches them to a subscription by
// Call-ID alone.
void st_protocol_rsip_sub_utl::process_cb(sip::Message msg, kcl::sf::service* service) {
  static constexpr const char* kCtx = "st_protocol_rsip_sub_utl::process_cb";
  kcl_log_info(kCategory, kCtx, "%s", "Received subscribe response | notify message");
  if (!msg) return;
  const std::string id = msg.call_id();
  tag_service_handle* owner = nullptr;
  sip::Message* subscription = nullptr;
  auto owner_it = owners_.find(id);
  // This is logged for a request of a call too, which is then passed on below.
  if (owner_it == owners_.end()) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** couldnt find service handle dropping message ");
  } else if ((owner = owner_it->second) != nullptr) {
    auto sub_it = subscriptions_.find(id);
    if (sub_it != subscriptions_.end()) subscription = sub_it->second;
  }
  const bool known = owner && subscription;

  if (msg.is_request()) {
    // A request of no subscription may belong to a call, which answers it.
    if (!known && runloop_ && runloop_->sess_utl()) {
      // The message is moved away here, so nothing after this call may use it.
      static_cast<st_protocol_rsip_runloop_cb*>(runloop_->sess_utl())->process_cb(std::move(msg), service);
      return;
    }
    // 481 tells the sender that no such subscription exists here.
    const int status = known ? 200 : 481;
    kcl_log_info(kCategory, kCtx, "Received notify message sending response code=%d", status);
    sip::Message answer = sip::make_response(msg, status);
    // The answer goes out before the report, so the work of a callback cannot hold it back.
    if (answer && runloop_) runloop_->send(answer);
    if (!known) return;
    rmp::custom_params custom;
    st_protocol::extract_custom_params(msg, custom);
    st_subscription_report data;
    data.subscription = subscription;
    custom.to_custom_params(data.custom);
    report(owner, st_protocol_subscribe_notification, data);
    return;
  }
  // An answer that comes after unsubscribe or destroy ends here without a report.
  if (!known) return;
  const int status = msg.status();
  kcl_log_info(kCategory, kCtx, "Received subscribe response code=%d", status);
  // A provisional answer is no result yet; any 2xx accepts the subscription.
  if (status < 200) return;
  st_subscription_report data;
  data.subscription = subscription;
  // For example, 202 gives ok, 302 and 404 give fail, and 100 has already returned above.
  report(owner, status <= 299 ? st_protocol_subscribe_ok : st_protocol_subscribe_fail, data);
}
