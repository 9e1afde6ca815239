// The connection-server address list: host-name splitting, merging of answers
// with a seeded shuffle, failed lookups, the cyclic walk and the list tag that
// drops answers of a replaced list. Lookups are scripted: no name is resolved.
#include "st_reg/cs_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

using st_reg::CsServer;

// Records every lookup started and released; answers are given by the test.
struct FakeLookups {
  // The position of an entry in started is the index answer_hosts and answer_error take; it runs
  // on across lists that share one fixture.
  struct Pending {
    std::string host;
    knet::dns::resolver::callback_type callback;
  };
  std::vector<Pending> started;
  std::shared_ptr<int> released = std::make_shared<int>(0);

  // The returned factory keeps a pointer to this struct, which must therefore stay in place and
  // outlive the lists that start lookups through it.
  CsServer::LookupFactory factory() {
    return [this](const std::string& host, knet::dns::resolver::callback_type cb) {
      started.push_back({host, std::move(cb)});
      auto counter = released;
      // The int merely gives the handle something to own; what matters is the deleter, which turns
      // the release of a lookup into a count the tests can read.
      return CsServer::Lookup(new int(0), [counter](void* p) {
        ++*counter;
        delete static_cast<int*>(p);
      });
    };
  }
  std::vector<std::string> hosts() const {
    std::vector<std::string> out;
    for (const auto& p : started) out.push_back(p.host);
    return out;
  }
};

// What the registration machine receives: one answer with its list's tag.
struct Answer {
  uint32_t tag = 0;
  knet_dns_event_code code = KNET_DNS_ERROR_INFO;
  knet::dns::host_info hosts;
  knet::dns::error_info error;
};

// Splits the path of an answer into steps a test can order freely: ResolveDomainAsync starts
// lookups with collect() as receiver, answer_hosts or answer_error fires the stored callback,
// which appends to answers, and deliver passes that entry to a list. Declare the fixture before
// the list, because the factory and collect() both hold its address.
struct Fixture {
  FakeLookups lookups;
  std::vector<Answer> answers;
  CsServer::Callback collect() {
    return [this](uint32_t tag, knet_dns_event_code code, const void* record) {
      Answer a{tag, code, {}, {}};
      // Converted right here because record points to a local of answer_hosts or answer_error that
      // ends when that call returns.
      if (code == KNET_DNS_HOST_INFO) a.hosts = knet::dns::host_info(*static_cast<const tag_knet_dns_host_info*>(record));
      else a.error = knet::dns::error_info(*static_cast<const tag_knet_dns_error_info*>(record));
      answers.push_back(std::move(a));
    };
  }
  void answer_hosts(size_t i, std::vector<std::string> addresses) {
    knet::dns::host_info info;
    info.name = lookups.started[i].host;
    info.addresses = std::move(addresses);
    auto view = info.c_view();
    lookups.started[i].callback(KNET_DNS_HOST_INFO, &view);
  }
  void answer_error(size_t i, int32_t error) {
    const std::string& host = lookups.started[i].host;
    // The record borrows the name's length and characters from started[i], so that entry must not
    // move while the callback runs.
    tag_knet_dns_error_info record{{static_cast<uint32_t>(host.size()), host.c_str()}, error};
    lookups.started[i].callback(KNET_DNS_ERROR_INFO, &record);
  }
  // Hands the answer to the list as the machine does; false when dropped.
  std::optional<bool> deliver(CsServer& list, const Answer& a) {
    // Three outcomes: nullopt for a tag the list refuses, false for an answer taken in while
    // others are still awaited, true for the last one awaited.
    if (!list.accepts(a.tag)) return std::nullopt;
    return a.code == KNET_DNS_HOST_INFO ? list.AddDomainInfo(a.hosts) : list.AddDomainInfo(a.error);
  }
};

std::set<std::string> addresses_of(const CsServer& list) {
  // A set makes comparisons independent of the shuffle, but it would also hide a duplicate
  // address; use size() where the count matters.
  std::set<std::string> out;
  for (uint32_t k = 0; k < list.size(); ++k) out.insert(list.at(k).first);
  return out;
}

TEST(CsServerTest, SplitsHostNamesAtCommasAndBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> hosts;
  } cases[] = {
      {"a.example, b.example", {"a.example", "b.example"}},
      {"a.example,b.example", {"a.example", "b.example"}},
      {"  a.example  b.example, ", {"a.example", "b.example"}},
      {",,a.example,,", {"a.example"}},
      {"", {}},
      {" , ,, ", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    CsServer list(1, f.lookups.factory());
    // The result is the number of lookups started. Runs of separators yield no empty hosts:
    // ",,a.example,," gives 1, and " , ,, " gives 0 with the factory never called.
    EXPECT_EQ(list.ResolveDomainAsync(c.text, f.collect()), c.hosts.size()) << c.text;
    EXPECT_EQ(f.lookups.hosts(), c.hosts) << c.text;
  }
}

TEST(CsServerTest, OneHostThreeAddresses) {
  Fixture f;
  CsServer list(7, f.lookups.factory());
  ASSERT_EQ(list.ResolveDomainAsync("cs.example", f.collect()), 1u);
  CsServer::Entry current{"unchanged", ""};
  EXPECT_FALSE(list.GetCurrentIp(current));
  EXPECT_EQ(current.first, "unchanged");

  f.answer_hosts(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_EQ(f.answers[0].tag, list.tag());
  EXPECT_EQ(f.deliver(list, f.answers[0]), true);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(list.list_ready());
  EXPECT_EQ(list.lookups(), 0u);  // released once every lookup answered
  ASSERT_TRUE(list.GetCurrentIp(current));
  EXPECT_EQ(current, list.at(0));
  EXPECT_EQ(current.second, "cs.example");
}

TEST(CsServerTest, SecondAnswerMergesAndReshuffles) {
  Fixture f;
  CsServer list(3, f.lookups.factory());
  ASSERT_EQ(list.ResolveDomainAsync("one.example, two.example", f.collect()), 2u);
  f.answer_hosts(0, {"10.0.0.1", "10.0.0.2"});
  EXPECT_EQ(f.deliver(list, f.answers[0]), false);
  EXPECT_EQ(list.size(), 2u);
  list.TryNextIp();  // the next answer sets the current entry back to position 0

  f.answer_hosts(1, {"10.0.1.1"});
  EXPECT_EQ(f.deliver(list, f.answers[1]), true);
  EXPECT_EQ(addresses_of(list), (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.1.1"}));
  CsServer::Entry current;
  ASSERT_TRUE(list.GetCurrentIp(current));
  EXPECT_EQ(current, list.at(0));
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list.at(k).second, list.at(k).first == "10.0.1.1" ? "two.example" : "one.example");
  }
}

TEST(CsServerTest, FailedLookupCountsAndAddsNothing) {
  Fixture f;
  CsServer list(3, f.lookups.factory());
  ASSERT_EQ(list.ResolveDomainAsync("bad.example, good.example", f.collect()), 2u);
  f.answer_error(0, 11);
  EXPECT_EQ(f.answers[0].error.name, "bad.example");
  EXPECT_EQ(f.answers[0].error.error, 11);
  // A failure reduces the number of awaited answers just as a success does: two lookups, one
  // error, one left, hence false.
  EXPECT_EQ(f.deliver(list, f.answers[0]), false);
  f.answer_hosts(1, {"10.0.0.9"});
  EXPECT_EQ(f.deliver(list, f.answers[1]), true);
  EXPECT_EQ(addresses_of(list), std::set<std::string>{"10.0.0.9"});
}

TEST(CsServerTest, EveryLookupFailedLeavesNoAddress) {
  Fixture f;
  CsServer list(3, f.lookups.factory());
  ASSERT_EQ(list.ResolveDomainAsync("a.example b.example", f.collect()), 2u);
  f.answer_error(0, 1);
  f.answer_error(1, 1);
  EXPECT_EQ(f.deliver(list, f.answers[0]), false);
  // Here true says that no answer is awaited any more, not that an address was found; the caller
  // still has to check GetCurrentIp.
  EXPECT_EQ(f.deliver(list, f.answers[1]), true);
  CsServer::Entry current;
  EXPECT_FALSE(list.GetCurrentIp(current));
  list.TryNextIp();  // logs the empty-list line, changes nothing
  EXPECT_FALSE(list.GetCurrentIp(current));
  EXPECT_FALSE(list.list_ready());
}

TEST(CsServerTest, TryNextIpWrapsAndClearsReady) {
  Fixture f;
  CsServer list(5, f.lookups.factory());
  list.ResolveDomainAsync("cs.example", f.collect());
  f.answer_hosts(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  f.deliver(list, f.answers[0]);
  CsServer::Entry current;
  // The wrap to position 0 clears the flag; moving on does not set it again.
  const struct {
    uint32_t position;
    bool ready;
  } steps[] = {{1, true}, {2, true}, {0, false}, {1, false}};
  // Starting from position 0 of three entries, the four calls go to 1, 2, 0 and 1. The third one
  // wraps, so the cleared flag means that the walk has been through the whole list once.
  for (const auto& step : steps) {
    list.TryNextIp();
    ASSERT_TRUE(list.GetCurrentIp(current));
    EXPECT_EQ(current, list.at(step.position));
    EXPECT_EQ(list.list_ready(), step.ready) << step.position;
  }
}

TEST(CsServerTest, ShuffleFollowsTheSeed) {
  const std::vector<std::string> addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
  auto order_for = [&](uint32_t seed) {
    Fixture f;
    CsServer list(seed, f.lookups.factory());
    list.ResolveDomainAsync("cs.example", f.collect());
    f.answer_hosts(0, addresses);
    f.deliver(list, f.answers[0]);
    std::vector<std::string> order;
    for (uint32_t k = 0; k < list.size(); ++k) order.push_back(list.at(k).first);
    return order;
  };
  EXPECT_EQ(order_for(42), order_for(42));
  // Different clients walk the servers in different orders.
  std::set<std::vector<std::string>> orders;
  std::set<std::string> firsts;
  for (uint32_t seed = 1; seed <= 32; ++seed) {
    orders.insert(order_for(seed));
    // The first address is counted separately because GetCurrentIp starts there: orders that
    // differ only further back would still put the same server first.
    firsts.insert(order_for(seed).front());
  }
  // Loose bounds, since seeds may collide: 32 seeds can give at most 32 orders, and six addresses
  // at most 6 different first ones.
  EXPECT_GT(orders.size(), 16u);
  EXPECT_GT(firsts.size(), 3u);
}

TEST(CsServerTest, AnswersOfAReplacedListAreDropped) {
  Fixture f;
  auto old_list = std::make_unique<CsServer>(1, f.lookups.factory());
  old_list->ResolveDomainAsync("old.example", f.collect());
  f.answer_hosts(0, {"10.9.9.9"});  // posted, not yet handled

  CsServer list(2, f.lookups.factory());
  EXPECT_NE(list.tag(), old_list->tag());
  list.ResolveDomainAsync("a.example, b.example", f.collect());
  old_list.reset();
  // The old list's answer was never delivered, so its lookup was still held and destruction
  // releases it; the new list's two lookups are untouched.
  EXPECT_EQ(*f.lookups.released, 1);

  EXPECT_EQ(f.deliver(list, f.answers[0]), std::nullopt);  // stale: not counted
  f.answer_hosts(1, {"10.0.0.1"});
  // Had the stale answer been counted, this delivery would be the last one awaited and return
  // true.
  EXPECT_EQ(f.deliver(list, f.answers[1]), false);
  f.answer_hosts(2, {"10.0.0.2"});
  EXPECT_EQ(f.deliver(list, f.answers[2]), true);
  EXPECT_EQ(addresses_of(list), (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST(CsServerTest, NewResolutionReleasesEarlierLookupsAndEmptiesTheList) {
  Fixture f;
  CsServer list(2, f.lookups.factory());
  list.ResolveDomainAsync("a.example, b.example", f.collect());
  f.answer_hosts(0, {"10.0.0.1"});
  f.deliver(list, f.answers[0]);
  ASSERT_EQ(list.size(), 1u);
  list.ResolveDomainAsync("c.example", f.collect());
  // Two, not three: a.example, already answered, and b.example, still open, are released, while
  // the lookup of c.example is held.
  EXPECT_EQ(*f.lookups.released, 2);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_FALSE(list.list_ready());
}

TEST(CsServerTest, LookupThatCannotStartCountsAsAnswered) {
  Fixture f;
  int calls = 0;
  CsServer list(2, [&](const std::string& host, knet::dns::resolver::callback_type cb) -> CsServer::Lookup {
    // Throws before anything is recorded, so b.example becomes started[0] and a.example never gets
    // an index.
    if (++calls == 1) throw std::runtime_error("unable to create the service");
    return f.lookups.factory()(host, std::move(cb));
  });
  EXPECT_EQ(list.ResolveDomainAsync("a.example, b.example", f.collect()), 1u);
  f.answer_hosts(0, {"10.0.0.2"});
  // Returning true on the first delivery shows that the lookup that threw is not awaited;
  // otherwise the list would wait for an answer that cannot come.
  EXPECT_EQ(f.deliver(list, f.answers[0]), true);
  CsServer list_none(2, [](const std::string&, knet::dns::resolver::callback_type) -> CsServer::Lookup {
    throw std::runtime_error("unable to create the service");
  });
  EXPECT_EQ(list_none.ResolveDomainAsync("a.example", f.collect()), 0u);
}

TEST(CsServerTest, AddressNameIsUnknown) {
  std::string name;
  EXPECT_TRUE(CsServer::GetAddressName("192.168.1.20", name));
  EXPECT_EQ(name, "unknown");
}

TEST(CsServerTest, RealLookupOfALoopbackText) {
  // Declared before the list so that they outlive it: the callback refers to them and may run on
  // another thread than the test's.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> got;
  CsServer list(9);
  ASSERT_EQ(list.ResolveDomainAsync("127.0.0.1", [&](uint32_t tag, knet_dns_event_code code, const void* record) {
              Answer a{tag, code, {}, {}};
              if (code == KNET_DNS_HOST_INFO)
                a.hosts = knet::dns::host_info(*static_cast<const tag_knet_dns_host_info*>(record));
              std::lock_guard lock(m);
              got = std::move(a);
              cv.notify_all();
            }),
            1u);
  std::unique_lock lock(m);
  // The predicate covers an answer that came before the wait began as well as a spurious wake-up;
  // the ten seconds keep a lost answer from hanging the run.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
  ASSERT_EQ(got->code, KNET_DNS_HOST_INFO);
  EXPECT_TRUE(list.AddDomainInfo(got->hosts));
  CsServer::Entry current;
  ASSERT_TRUE(list.GetCurrentIp(current));
  EXPECT_EQ(current.first, "127.0.0.1");
}

}  // namespace
