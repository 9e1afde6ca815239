// Lookup results and the two wrappers over the lookup service.
#include "knet/dns.h"

#include <stdexcept>

namespace knet::dns {
namespace {

// Turns the lookup service's C records into owned C++ objects and wraps its call sequence. A
// resolver creates the service, registers its callback and only then starts the lookup, so the
// answer cannot be missed; its destructor unregisters, stops and releases. A synch_resolver runs
// such a resolver inside its constructor and stores a copy of the answer under its mutex, so the
// results outlive the lookup.
std::string text(const tag_pod_string& s) { return std::string(kcl::to_view(s)); }

}  // namespace

host_info::host_info(const tag_knet_dns_host_info& record) : name(text(record.host)) {
  // A null array counts as empty, whatever its count says.
  for (uint32_t i = 0; record.addresses && i < record.address_count; ++i) addresses.push_back(text(record.addresses[i]));
  for (uint32_t i = 0; record.aliases && i < record.alias_count; ++i) aliases.push_back(text(record.aliases[i]));
}

// The view arrays are members so that the record's pointers outlive this call; a second call
// rebuilds them and invalidates the earlier record.
tag_knet_dns_host_info host_info::c_view() {
  address_view_.clear();
  alias_view_.clear();
  for (const auto& a : addresses) address_view_.push_back(kcl::to_pod(a));
  for (const auto& a : aliases) alias_view_.push_back(kcl::to_pod(a));
  tag_knet_dns_host_info record;
  record.host = kcl::to_pod(name);
  record.address_count = static_cast<uint32_t>(address_view_.size());
  record.addresses = address_view_.empty() ? nullptr : address_view_.data();
  record.alias_count = static_cast<uint32_t>(alias_view_.size());
  record.aliases = alias_view_.empty() ? nullptr : alias_view_.data();
  return record;
}

error_info::error_info(const tag_knet_dns_error_info& record) : name(text(record.host)), error(record.error) {}

// ---- resolver ----

resolver::resolver(callback_type callback, const std::string& host) : callback_(std::move(callback)) {
  tag_knet_dns_create_info info;
  info.thread_flag = 1;
  info.major = 1;
  info.minor = 0;
  info.host = kcl::to_pod(host);
  service_ = knet_dns_create(&info);
  if (!service_) throw std::runtime_error("unable to create the service");
  registration_ = knet_dns_register_callback(service_, &resolver::on_event, this);
  if (!registration_) {
    // The destructor does not run when a constructor throws, so the service is released here.
    knet_dns_release(service_);
    throw std::runtime_error("unable to register callback");
  }
  knet_dns_start(service_);
}

resolver::~resolver() {
  // The callback goes first, so a stop that races with the answer delivers nothing.
  knet_dns_unregister_callback(service_, registration_);
  // May return while the system resolver still blocks; the release below then leaves the service
  // pending.
  knet_dns_stop(service_);
  knet_dns_release(service_);
  callback_ = nullptr;
}

void resolver::on_event(int code, void* data, void* context) {
  auto* self = static_cast<resolver*>(context);
  self->callback_(static_cast<knet_dns_event_code>(code), data);
}

// ---- synch_resolver ----

synch_resolver::synch_resolver(const std::string& host, int ms) {
  auto lookup = std::make_unique<resolver>(
      [this](knet_dns_event_code code, const void* record) { on_event(code, record); }, host);
  // The service delivers the answer before it completes this wait, so a wait that ends in time
  // finds the result already stored.
  knet_dns_wait(lookup->service(), ms);
  // Cancelled here rather than in the destructor: once this constructor
  // returns no late answer can change the outcome.
  lookup.reset();
}

void synch_resolver::on_event(knet_dns_event_code code, const void* record) {
  std::lock_guard lock(mutex_);
  if (code == KNET_DNS_HOST_INFO) {
    // The record is valid only during the callback, hence the full copy.
    host_ = std::make_shared<host_info>(*static_cast<const tag_knet_dns_host_info*>(record));
  } else if (code == KNET_DNS_ERROR_INFO) {
    error_ = std::make_shared<error_info>(*static_cast<const tag_knet_dns_error_info*>(record));
  }
}

std::shared_ptr<host_info> synch_resolver::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

std::shared_ptr<error_info> synch_resolver::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace knet::dns
