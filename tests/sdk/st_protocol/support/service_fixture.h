// A started signalling service with recording utilities, one recording
// callback, a call-statistics store and a fake transport, plus a way to run
// code on the machine's thread and wait for it.
#pragma once

#include <future>

#include "kcl/callstat.h"
#include "recording_utilities.h"
#include "runloop.h"
#include "sip/builders.h"

namespace sttest {

// Records what the run loop writes, with the forced destination.
struct FakeWire {
  std::mutex mutex;
  std::vector<std::string> writes;
  std::vector<std::pair<std::string, int>> destinations;
  int closes = 0;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return writes;
  }
};

class FakeTransport : public st_protocol::sip_transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  void write(const std::string& bytes, const std::string& host, int port) override {
    std::lock_guard lock(wire_->mutex);
    wire_->writes.push_back(bytes);
    wire_->destinations.emplace_back(host, port);
  }
  void close() override {
    std::lock_guard lock(wire_->mutex);
    ++wire_->closes;
  }

 private:
  std::shared_ptr<FakeWire> wire_;
};

struct ServiceFixture {
  std::string proxy_address_, user_, password_;
  tag_service_handle* callstat = callstat_create();
  tag_service_handle* handle = nullptr;
  Recording rec;
  Callbacks cbs;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();

  // The proxy address is only ever connected to by the real transport,
  // which the tests give a loopback proxy.
  explicit ServiceFixture(int proxy_type = 0, bool fake_transport = true, std::string proxy_address = "10.0.0.1",
                          uint16_t proxy_port = 1080, std::string user = "alice", std::string password = "secret")
      : proxy_address_(std::move(proxy_address)), user_(std::move(user)), password_(std::move(password)) {
    auto info = create_info();
    info.callstat = callstat;
    info.proxy.type = proxy_type;
    info.proxy.address = kcl::to_pod(proxy_address_);
    info.proxy.port = proxy_port;
    info.proxy.user = kcl::to_pod(user_);
    info.proxy.password = kcl::to_pod(password_);
    handle = st_protocol_create(&info);
    rec.install(handle);
    if (fake_transport) {
      auto w = wire;
      service()->runloop()->set_transport_factory(
          [w](st_protocol::service*, const st_protocol::login_info&, const p2p::proxy_info&,
              std::weak_ptr<st_protocol::st_protocol_rsip_runloop>) { return std::make_unique<FakeTransport>(w); });
    }
    st_protocol_register_callback(handle, &Callbacks::callback, &cbs);
    st_protocol_start(handle);
  }
  ~ServiceFixture() {
    st_protocol_stop(handle);
    st_protocol_destroy(handle);
    callstat_destroy(callstat);
  }
  ServiceFixture(const ServiceFixture&) = delete;
  ServiceFixture& operator=(const ServiceFixture&) = delete;

  st_protocol::service* service() const { return st_protocol::from_handle(handle); }
  st_protocol::st_protocol_rsip_runloop& runloop() const { return *service()->runloop(); }

  // Runs `fn` on the machine's thread and waits for it.
  void on_machine(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    service()->post_call([fn, done] {
      fn();
      done->set_value();
    });
    future.wait();
  }

  void start_stack(const std::string& address = "127.0.0.1", uint16_t port = 5060) {
    st_protocol::login_info login;
    login.user = "alice";
    login.server_address = address;
    login.server_port = port;
    on_machine([this, login] { runloop().start(login); });
  }
};

inline sip::Message request(const std::string& method, const std::string& to = "<sip:bob@10.2.2.2:5070>") {
  sip::RequestSpec s;
  s.method = method;
  s.request_uri = "sip:srv:5060;transport=tcp";
  s.from = "<sip:alice@srv>";
  s.to = to;
  return sip::make_request(s);
}

}  // namespace sttest
