// The call-session signalling adapter over the call-session service and a
// scripted signalling service: report codes to events, the relay tokens.
#include <gtest/gtest.h>

#include "fake_session_signalling.h"
#include "kcl/types.h"
#include "kmsdk/events.h"
#include "kmsdk/st_session_adapter.h"
#include "st_protocol/st_protocol.h"
#include "st_session/config.h"

namespace {

namespace sts = kmsdk::fsm::event::sts;

// Wires the adapter to a fake signalling service and an event queue the tests can read. The
// adapter is declared last and so destroyed first, while the queue and service it uses still
// exist.
struct AdapterRig {
  fakes::FakeSessionSignalling signalling;
  kcl::smx::event_queue queue;
  std::unique_ptr<kmsdk::st_session> adapter;
  void* session = nullptr;

  AdapterRig() {
    tag_st_session_create_info info;
    // The service runs its own thread, so events caused through it arrive later and need
    // take_posted. Direct calls of on_callback can be followed by take at once.
    info.own_thread = 1;
    info.protocol_handle = reinterpret_cast<tag_service_handle*>(&signalling);
    session = signalling.next_session();
    // The factory replaces the protocol in the configuration with the fake. It captures this, and
    // the service is given the fake's address, so the rig must stay where it was built.
    adapter = std::make_unique<kmsdk::st_session>(info, queue, [this](const tag_st_session_create_info& i) {
      st_session::config cfg;
      cfg.protocol = &signalling;
      return st_session::create(i, cfg);
    });
  }

  // Empties the queue without waiting: a null holder ends the loop, so an empty queue gives an
  // empty list. The caller owns the events returned.
  std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> take() {
    std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> out;
    bool closed = false;
    while (auto h = queue.pop(closed)) out.push_back(std::move(h));
    return out;
  }
  // Waits for the service's thread to have posted `n` events.
  std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> take_posted(size_t n) {
    // The wait is bounded, so a missing event ends in a failed size check in the test and not in
    // an endless loop.
    for (int spins = 0; queue.size() < n && spins < 2000000; ++spins) std::this_thread::yield();
    return take();
  }
};

TEST(SessionSignallingAdapter, EveryCodeToItsEvent) {
  AdapterRig rig;
  st_session_media_params media{};
  st_session_release_info release{};
  void* cookie = reinterpret_cast<void*>(intptr_t{4});
  // Indexed by report code, 0 to 26, with 0 meaning that no event is posted. Code 5, for example,
  // must leave the queue empty.
  const int expected[] = {3004, 3005, 3009, 3007, 3008, 0,    3010, 3018, 3003, 3011, 3012, 3013, 3014,
                          3015, 3016, 0,    0,    0,    3019, 3020, 3017, 3025, 3026, 3023, 3023, 3024, 0};
  st_custom_params custom{};
  for (int code = 0; code <= 26; ++code) {
    // The callback takes an untyped pointer, so each code must come with the structure its
    // handling reads; codes outside these lists get null.
    void* data = nullptr;
    if (code == 0 || code == 25) data = &custom;
    if (code == 3 || code == 4 || code == 6 || code == 18 || code == 20) data = &media;
    if (code == 8 || code == 19 || code == 22) data = &release;
    // These two codes pass the address of a pointer-sized cookie whose value is itself the number,
    // so the 4 stored there must come back as kind.
    if (code == 23 || code == 24) data = &cookie;
    rig.adapter->on_callback(code, data);
    auto got = rig.take();
    if (expected[code] == 0) {
      EXPECT_TRUE(got.empty()) << "code " << code;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << "code " << code;
    EXPECT_EQ(got[0]->id(), expected[code]) << "code " << code;
    // Both codes give event 3023, and sent is what tells them apart: 1 for code 23, 0 for code 24.
    if (code == 23 || code == 24) {
      const auto& e = static_cast<const sts::custom_msg&>(got[0]->held());
      EXPECT_EQ(e.sent, code == 23 ? 1 : 0);
      EXPECT_EQ(e.kind, 4);
    }
  }
}

// A report with the peer's description names the peer as the signalling
// service gave it among the headers; the name is no extension header of the
// call.
TEST(SessionSignallingAdapter, ThePeersOwnNameComesOutOfTheHeaders) {
  struct Row {
    const char* header;  // null: the peer named nothing
    const char* agent;
  };
  const Row rows[] = {{"Server", "Box/2"}, {"User-Agent", "PlainPhone/1.0"}, {nullptr, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header ? r.header : "no name");
    AdapterRig rig;
    // Named strings stay alive through the callback, which a temporary passed to to_pod would not.
    const std::string type = "K-Invite-Type", hold = "hold", header = r.header ? r.header : "", agent = r.agent;
    std::vector<tag_st_pair> headers = {{kcl::to_pod(type), kcl::to_pod(hold)}};
    if (r.header) headers.push_back({kcl::to_pod(header), kcl::to_pod(agent)});
    st_session_media_params media{};
    // The array is described by count, element size and address, so the vector must not grow
    // between this line and the callback.
    media.custom.headers = {static_cast<uint32_t>(headers.size()), sizeof(tag_st_pair), headers.data()};
    rig.adapter->on_callback(6, &media);
    auto got = rig.take();
    ASSERT_EQ(got.size(), 1u);
    const auto& e = static_cast<const sts::connected&>(got[0]->held());
    EXPECT_EQ(e.update.agent, r.agent);
    // The name is given under either header and must be removed from the list in both cases,
    // leaving K-Invite-Type alone; without a name the agent is empty.
    ASSERT_EQ(e.update.headers.size(), 1u);
    EXPECT_EQ(e.update.headers.headers().begin()->first, "K-Invite-Type");
  }
}

TEST(SessionSignallingAdapter, RelayTokens) {
  struct row {
    const char* body;  // null: no body
    const char* k_token;
    std::vector<std::string> tokens;  // empty: allocation_failed
  };
  // Tokens come from the body if there is one, else from K-Token. An unclosed tag is skipped,
  // keeping earlier tokens. A body without any complete token fails, even an empty one, while no
  // body and no K-Token still succeeds with one empty token.
  const row rows[] = {
      {"<r><token>abc</token><token>d</token></r>", nullptr, {"abc", "d"}},
      {"<token>abc</token><token>", nullptr, {"abc"}},
      {"<token>abc", nullptr, {}},
      {"no tags at all", nullptr, {}},
      {"", nullptr, {}},
      {nullptr, nullptr, {""}},
      {nullptr, "tok-1", {"tok-1"}},
  };
  for (const auto& r : rows) {
    AdapterRig rig;
    std::vector<tag_st_pair> contents;
    // Strings are passed as length and pointer, the length without the terminating null: 9 for
    // "korvi+xml".
    if (r.body) contents.push_back({{9, "korvi+xml"}, {static_cast<uint32_t>(strlen(r.body)), r.body}});
    std::vector<tag_st_pair> headers = {{{13, "K-Server-Info"}, {3, "srv"}}};
    if (r.k_token) headers.push_back({{7, "K-Token"}, {static_cast<uint32_t>(strlen(r.k_token)), r.k_token}});
    st_custom_params custom{};
    custom.contents = {static_cast<uint32_t>(contents.size()), sizeof(tag_st_pair), contents.data()};
    custom.headers = {static_cast<uint32_t>(headers.size()), sizeof(tag_st_pair), headers.data()};
    rig.adapter->on_callback(0, &custom);
    auto got = rig.take();
    ASSERT_EQ(got.size(), 1u);
    // No tokens at all stands for failure; a list holding one empty string is a success and goes
    // on to the checks below.
    if (r.tokens.empty()) {
      EXPECT_EQ(got[0]->id(), sts::allocation_failed::id) << (r.body ? r.body : "");
      continue;
    }
    ASSERT_EQ(got[0]->id(), sts::allocation_info::id) << (r.body ? r.body : "");
    const auto& e = static_cast<const sts::allocation_info&>(got[0]->held());
    EXPECT_EQ(e.tokens, r.tokens);
    EXPECT_EQ(e.server_info, "srv");
  }
}

TEST(SessionSignallingAdapter, ReportsOfTheRealServiceArrive) {
  AdapterRig rig;
  st_session_start(rig.adapter->handle());
  ASSERT_TRUE(st_session_allocate(rig.adapter->handle(), nullptr));
  // The answer may be reported only after the service's thread has asked for it, so the test
  // waits, within a limit, for the request to reach the fake.
  for (int spins = 0; rig.signalling.count("get_allocation_info") == 0 && spins < 2000000; ++spins) {
    std::this_thread::yield();
  }
  rig.signalling.report_custom(st_protocol_allocation_ok, rig.session,
                               {{"K-Token", "t1"}, {"K-Peer-User-Agent", "x Korvi Voice,1.4"}, {"K-PSTN-Info", "pstn=YES"}});
  // The report passes through the service's thread before the adapter posts its event, so a plain
  // take could find the queue still empty.
  auto got = rig.take_posted(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0]->id(), sts::allocation_info::id);
  const auto& e = static_cast<const sts::allocation_info&>(got[0]->held());
  EXPECT_EQ(e.tokens, std::vector<std::string>{"t1"});
  EXPECT_EQ(e.user_agent, "x Korvi Voice,1.4");
  // The text "pstn=YES" arrives as the number 1, while the user agent above is kept whole, comma
  // included.
  EXPECT_EQ(e.pstn, 1);
}

TEST(SessionSignallingAdapter, CreationFailureRaises) {
  kcl::smx::event_queue queue;
  tag_st_session_create_info info;
  try {
    // A factory that returns null must make the constructor throw, so that no adapter exists
    // without a service. The line after it is reached only if nothing was thrown.
    kmsdk::st_session adapter(info, queue, [](const tag_st_session_create_info&) { return nullptr; });
    ADD_FAILURE() << "created";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("unable to create the service"), std::string::npos);
  }
}

}  // namespace
