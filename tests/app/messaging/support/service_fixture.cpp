// The web-service client's test fixture.
#include "service_fixture.h"

#include <fstream>
#include <sstream>

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/config.h"
#include "test_common.h"

namespace messaging_test {

namespace {

using messaging::testing::kLimit;
}

// Configuration and bundle overrides are reset before the client is created, so that settings left
// by an earlier test cannot reach it.
void ServiceFixture::SetUp() {
  messaging::setConfig(messaging::Config());
  fnd::Bundle::resetOverrides();
  double_ = std::make_unique<messenger_double::MessengerDouble>();
  messenger_double::Buddy bob;
  bob.id = "bob";
  bob.groups = {"Friends"};
  bob.capabilities = {"voice"};
  double_->addBuddy(bob);

  fnd::Dict cookies;
  cookies.set("K", "kv");
  cookies.set("T", "tv");
  client_ = KMService::initWithCookies(cookies);
  // Points the client at the double before the test body runs, so its requests go there.
  client_->setServer(double_->host());
  delegate_ = std::make_shared<RecordingDelegate>();
  client_->setDelegate(delegate_);
}

void ServiceFixture::TearDown() {
  double_.reset();
  // A weak pointer watches the client without keeping it alive. If a test or unfinished work still
  // holds a reference after kLimit, the expectation fails.
  std::weak_ptr<KMService> client = client_;
  client_.reset();
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return client.expired(); }, kLimit));
  messaging::setConfig(messaging::Config());
  fnd::Bundle::resetOverrides();
}

// Gives the client a session without going through a login. The id comes from the double, which
// has to have opened it.
void ServiceFixture::startSession(uint32_t sequence) {
  fnd::Dict info;
  info.set("srv", double_->host());
  info.set("sid", double_->openSession());
  info.set("seq", static_cast<int64_t>(sequence));
  info.set("crumb", "CR");
  client_->setSessionInfo(info);
}

// Counts from the last clear(), not from this call: with two events recorded, waitForEvents(3)
// needs one more.
bool ServiceFixture::waitForEvents(size_t n) {
  return waitFor([&] { return delegate_->count() >= n; });
}

// Runs the main run loop while it waits, so callbacks due on this thread can arrive; a plain sleep
// would hold them back.
bool ServiceFixture::waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }

// Pending covers running operations as well as queued ones, so zero means that the last one has
// finished.
bool ServiceFixture::waitForIdleQueue() {
  return waitFor([&] { return client_->queue().pending() == 0; });
}

// With no requests yet it returns an empty record, as back() on an empty list is undefined.
messenger_double::RecordedRequest ServiceFixture::lastRequest() const {
  auto all = double_->requests();
  return all.empty() ? messenger_double::RecordedRequest{} : all.back();
}

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string,
// with no error raised.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace messaging_test
