// Host-name lookups: one callback with every address in order, failures,
// cancellation while the resolver blocks, the bounded wait, and many lookups
// at once. Names are answered by loopback texts, "localhost" or an injected
// resolver: nothing here sends a query off the host.
#include "knet/dns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "knet/socket.h"

namespace ks = knet::socket;
namespace kd = knet::dns;

namespace {

// Upper limit in milliseconds for waits that are expected to succeed: a lookup that hangs fails
// its test after ten seconds instead of blocking the run.
constexpr fnd::Ms kLimit(10000);

// The predicate may be evaluated several times before the wait ends, so it has to tolerate
// repeats; sweepPending relies on this.
bool waitFor(const std::function<bool()>& pred) { return fnd::RunLoop::main().runUntil(pred, kLimit); }

// Answers names from a table; names listed as blocked wait until released.
class FakeResolver {
 public:
  // The installed lambda keeps a pointer to this object, so lookups that use it must be finished
  // before the object goes away.
  FakeResolver() {
    previous_ = ks::SetHostResolver([this](const std::string& name) { return answer(name); });
  }
  // Releasing first wakes a lookup blocked in answer(); after that the earlier resolver is put
  // back for the tests that follow.
  ~FakeResolver() {
    release();
    ks::SetHostResolver(previous_);
  }
  // answer() stops at the first match, so adding a name again does not change its answer.
  void add(const std::string& name, std::vector<uint32_t> addresses) {
    std::lock_guard lock(mutex_);
    table_.emplace_back(name, std::move(addresses));
  }
  // Holds one name at a time, and must be called before the lookup starts, because answer() tests
  // for it on entry.
  void block(const std::string& name) {
    std::lock_guard lock(mutex_);
    blocked_ = name;
  }
  void release() {
    std::lock_guard lock(mutex_);
    blocked_.clear();
    cond_.notify_all();
  }
  int waiting() const { return waiting_.load(); }

 private:
  // Runs on the thread doing the lookup. The canonical name differs from the name asked for, so a
  // test can tell which one is reported. A name without an entry gives nullopt, a failed lookup.
  std::optional<ks::HostEntry> answer(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (name == blocked_) {
      ++waiting_;
      // The wait gives up the mutex, so release() can take it, and rechecks the name after each
      // wake-up.
      cond_.wait(lock, [&] { return blocked_ != name; });
      --waiting_;
    }
    for (const auto& [n, a] : table_) {
      if (n == name) return ks::HostEntry{name + ".canonical", a, {"alias-" + name}};
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::string blocked_;
  std::atomic<int> waiting_{0};
  std::vector<std::pair<std::string, std::vector<uint32_t>>> table_;
  ks::HostResolver previous_;
};

// What a resolver's callback saw.
struct Record {
  std::atomic<int> calls{0};
  std::mutex mutex;
  knet_dns_event_code code = KNET_DNS_ERROR_INFO;
  kd::host_info host;
  kd::error_info error;
  std::thread::id thread;

  // The callback points at this Record, so the Record must outlive the resolver; the tests declare
  // it first for that reason. The event code decides which struct data is read as.
  kd::resolver::callback_type callback() {
    return [this](knet_dns_event_code c, const void* data) {
      {
        std::lock_guard lock(mutex);
        code = c;
        thread = std::this_thread::get_id();
        if (c == KNET_DNS_HOST_INFO) host = kd::host_info(*static_cast<const tag_knet_dns_host_info*>(data));
        if (c == KNET_DNS_ERROR_INFO) error = kd::error_info(*static_cast<const tag_knet_dns_error_info*>(data));
      }
      // Counted last, so a test that has seen calls rise above zero can read the other fields
      // without taking the mutex.
      ++calls;
    };
  }
};

// Repeats the release call on each pass until the count of pending lookups reaches zero, so
// cancelled lookups are gone before a test moves on.
void sweepPending() {
  EXPECT_TRUE(waitFor([] {
    knet_dns_release(nullptr);
    return kd::pending_lookups() == 0;
  }));
}

}  // namespace

TEST(KnetDns, ResolverCallsBackOnceWithEveryAddressInOrder) {
  FakeResolver fake;
  // Listed in descending order, so sorted addresses would fail the comparison below.
  fake.add("media.test", {0x7F000003, 0x7F000002});
  Record r;
  {
    kd::resolver lookup(r.callback(), "media.test");
    ASSERT_TRUE(waitFor([&] { return r.calls.load() > 0; }));
  }
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_EQ(r.code, KNET_DNS_HOST_INFO);
  EXPECT_EQ(r.host.name, "media.test");  // the name asked for, not the canonical one
  EXPECT_EQ(r.host.addresses, (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}));
  EXPECT_EQ(r.host.aliases, (std::vector<std::string>{"alias-media.test"}));
  // The callback arrives on another thread, which is why Record needs its mutex and atomic count.
  EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(KnetDns, DottedTextAndLocalhostResolveThroughTheSystemResolver) {
  struct Row {
    const char* name;
    const char* first;
  } rows[] = {{"127.0.0.7", "127.0.0.7"}, {"localhost", "127.0.0.1"}};
  for (const auto& row : rows) {
    kd::synch_resolver lookup(row.name, 10000);
    ASSERT_TRUE(lookup.host()) << row.name;
    EXPECT_FALSE(lookup.error());
    ASSERT_FALSE(lookup.host()->addresses.empty());
    EXPECT_EQ(lookup.host()->addresses.front(), row.first);
    // The size is checked for the dotted text alone, since localhost may have further addresses.
    if (std::string(row.name) == "127.0.0.7") {
      EXPECT_EQ(lookup.host()->addresses.size(), 1u);
    }
  }
}

TEST(KnetDns, UnknownNameIsAFailureNeverAnAddress) {
  FakeResolver fake;
  Record r;
  {
    kd::resolver lookup(r.callback(), "nowhere.test");
    ASSERT_TRUE(waitFor([&] { return r.calls.load() > 0; }));
  }
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_EQ(r.code, KNET_DNS_ERROR_INFO);
  EXPECT_EQ(r.error.name, "nowhere.test");
  // The event code marks the failure, not this number, which is 0 here.
  EXPECT_EQ(r.error.error, 0);

  kd::synch_resolver bounded("nowhere.test", 10000);
  EXPECT_FALSE(bounded.host());
  ASSERT_TRUE(bounded.error());
  EXPECT_EQ(bounded.error()->name, "nowhere.test");
}

// Cancelling while the system resolver is still working returns without
// waiting for it, and the answer that comes later reaches nobody.
TEST(KnetDns, DestroyingAResolverCancelsWithoutACallback) {
  FakeResolver fake;
  fake.add("slow.test", {0x7F000002});
  fake.block("slow.test");
  Record r;
  {
    kd::resolver lookup(r.callback(), "slow.test");
    // Waits until the lookup is inside answer(), so the cancellation meets one in progress rather
    // than one not yet begun.
    ASSERT_TRUE(waitFor([&] { return fake.waiting() == 1; }));
  }  // returns while the resolver still blocks
  // Still 1, so the destructor came back while the lookup was blocked.
  EXPECT_EQ(fake.waiting(), 1);
  EXPECT_EQ(kd::pending_lookups(), 1u);
  fake.release();
  sweepPending();
  // Checked after the sweep, when the released lookup has ended and a late callback would have
  // been counted.
  EXPECT_EQ(r.calls.load(), 0);
}

TEST(KnetDns, BoundedWaitTimesOutWithNeitherResult) {
  FakeResolver fake;
  fake.add("slow.test", {0x7F000002});
  fake.block("slow.test");
  {
    // The name stays blocked, so the 20 ms run out however fast the machine is.
    kd::synch_resolver bounded("slow.test", 20);
    EXPECT_FALSE(bounded.host());
    EXPECT_FALSE(bounded.error());
  }
  fake.release();
  // Without the sweep, the abandoned lookup could still be inside answer() when fake is destroyed.
  sweepPending();
}

TEST(KnetDns, ManyLookupsAtOnceEachGetTheirOwnAnswer) {
  constexpr int kCount = 24;
  std::vector<std::unique_ptr<Record>> records;
  std::vector<std::unique_ptr<kd::resolver>> lookups;
  for (int i = 0; i < kCount; ++i) {
    records.push_back(std::make_unique<Record>());
    lookups.push_back(std::make_unique<kd::resolver>(records.back()->callback(),
                                                     ks::NetAddrToString({0x7F000001u + i * 3, 0})));
  }
  ASSERT_TRUE(waitFor([&] {
    for (auto& r : records) {
      if (r->calls.load() == 0) return false;
    }
    return true;
  }));
  lookups.clear();
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(records[i]->calls.load(), 1);
    EXPECT_EQ(records[i]->host.addresses,
              (std::vector<std::string>{ks::NetAddrToString({0x7F000001u + i * 3, 0})}));
  }
}

TEST(KnetDns, CInterfaceStopsBeforeStartAndRefusesNewerMajorVersions) {
  tag_service_version v;
  knet_dns_get_version(&v);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);

  std::string host = "127.0.0.1";
  tag_knet_dns_create_info info;
  info.host = kcl::to_pod(host);
  info.major = 2;
  EXPECT_EQ(knet_dns_create(&info), nullptr);

  info.major = 1;
  tag_service_handle* h = knet_dns_create(&info);
  ASSERT_NE(h, nullptr);
  knet_dns_stop(h);  // before start: completes at once
  knet_dns_start(h);  // ignored after the stop
  knet_dns_release(h);
  // Zero without a sweep: the start after the stop left no lookup running.
  EXPECT_EQ(kd::pending_lookups(), 0u);
}
