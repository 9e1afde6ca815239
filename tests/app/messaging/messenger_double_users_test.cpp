// Two users on one messenger double, told apart by their K cookies: what one
// writes the other receives, and each sees the other's presence follow
// sign-ins, sign-outs and presence changes; the first user's demo goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "messenger_double/messenger_double.h"

namespace messenger_double {
namespace {

class TwoUsersOnOneDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    double_.playDemo();
    MessengerDouble::Options second;
    second.user = "bob";
    second.kCookie = "kv-bob";
    ASSERT_TRUE(double_.addUser(second, {"ann"}));
  }

  // A user's side: requests with their cookies.
  struct Side {
    MessengerDouble& service;
    std::string cookies;
    std::string sid;
    uint32_t seen = 0;

    httplib::Result send(const std::string& method, const std::string& path, const std::string& body) {
      httplib::Client client("127.0.0.1", service.port());
      client.set_connection_timeout(2);
      httplib::Headers headers{{"Cookie", cookies}};
      if (method == "DELETE") return client.Delete(path, headers, body, "application/json");
      return client.Post(path, headers, body, "application/json");
    }
    void logIn(const std::string& body = "{}") {
      auto reply = send("POST", "/v1/session?c=CR", body);
      ASSERT_TRUE(reply && reply->status == 200);
      sid = Json::parse(reply->body).value("sessionId", std::string());
      ASSERT_FALSE(sid.empty());
    }
    void logOut() { ASSERT_TRUE(send("DELETE", "/v1/session?c=CR&sid=" + sid, R"({"logoffType":0})")); }
    void write(const std::string& to, const std::string& text) {
      ASSERT_TRUE(send("POST", "/v1/message/korvi/" + to + "?c=CR&sid=" + sid, Json{{"message", text}}.dump()));
    }
    void setPresence(int state, const std::string& text) {
      ASSERT_TRUE(send("POST", "/v1/presence?_method=put&c=CR&sid=" + sid,
                       Json{{"presenceState", state}, {"presenceMessage", text}}.dump()));
    }
    // What came since the last poll, each as "kind sender: detail".
    std::vector<std::string> poll() {
      httplib::Client client("127.0.0.1", service.port());
      auto reply = client.Get("/v1/notifications?c=CR&sid=" + sid + "&seq=" + std::to_string(seen + 1) + "&count=100",
                              httplib::Headers{{"Cookie", cookies}});
      std::vector<std::string> items;
      if (!reply || reply->status != 200) return {"no reply"};
      const Json parsed = Json::parse(reply->body);
      for (const Json& item : parsed["responses"]) {
        for (const auto& [kind, n] : item.items()) {
          seen = std::max(seen, n.value("sequence", 0u));
          if (kind == "message") {
            items.push_back("message " + n.value("sender", std::string()) + ": " + n.value("msg", std::string()));
          } else if (kind == "buddyStatus") {
            std::string line = "status " + n.value("sender", std::string()) + ": " +
                               std::to_string(n.value("presenceState", 0));
            if (n.contains("presenceMessage")) line += " " + n.value("presenceMessage", std::string());
            items.push_back(line);
          } else if (kind == "buddyInfo") {
            for (const Json& c : n["contact"])
              items.push_back("info " + c.value("sender", std::string()) + ": " +
                              std::to_string(c.value("presenceState", 0)));
          } else {
            items.push_back(kind);
          }
        }
      }
      return items;
    }
  };

  MessengerDouble double_;
  Side ann{double_, "K=kv; path=/; domain=.korvi.example; T=tv"};
  Side bob{double_, "K=kv-bob; path=/; domain=.korvi.example; T=tv"};
  DemoScript demo;
  using Lines = std::vector<std::string>;
};

TEST_F(TwoUsersOnOneDouble, EachUserIsServedTheirOwnAccount) {
  auto reply = bob.send("POST", "/v1/session?c=CR", "{}");
  ASSERT_TRUE(reply && reply->status == 200);
  const Json login = Json::parse(reply->body);
  EXPECT_EQ(login["primaryLoginId"], "bob");
  ASSERT_EQ(login["contacts"].size(), 1u);
  EXPECT_EQ(login["contacts"][0]["contact"]["id"], "ann");
  // Without bob's cookie a request is the first user's.
  reply = ann.send("POST", "/v1/session?c=CR", "{}");
  ASSERT_TRUE(reply && reply->status == 200);
  EXPECT_EQ(Json::parse(reply->body)["primaryLoginId"], "ann");
  EXPECT_FALSE(double_.addUser(MessengerDouble::Options{"bob", "CR", 0, "", "kv-other"}, {}))
      << "a user is served once";
}

TEST_F(TwoUsersOnOneDouble, WhatOneWritesTheOtherReceivesAndTheDemoStillAnswers) {
  ann.logIn();
  bob.logIn();
  ann.poll();
  bob.poll();
  ann.write("bob", "Hello bob");
  EXPECT_EQ(bob.poll(), (Lines{"message ann: Hello bob"}));
  // ann's demo has bob answer each message with his next line, as before.
  EXPECT_EQ(ann.poll(), (Lines{"message bob: " + demo.replies[0]}));
  bob.write("ann", "Hello ann");
  EXPECT_EQ(ann.poll(), (Lines{"message bob: Hello ann"}));
  EXPECT_EQ(bob.poll(), Lines{});
  // A message to someone the double does not serve goes nowhere.
  bob.write("carol", "Hello carol");
  EXPECT_EQ(ann.poll(), Lines{});
}

TEST_F(TwoUsersOnOneDouble, PresenceFollowsSignInsSignOutsAndChanges) {
  ann.logIn();
  // bob has not signed in: ann's buddy list has him offline.
  Lines first = ann.poll();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "info bob: -1") << ::testing::PrintToString(first);
  bob.logIn();
  EXPECT_EQ(bob.poll(), (Lines{"info ann: 0"}));
  // His status text is the one ann's demo list gave him.
  EXPECT_EQ(ann.poll(), (Lines{"status bob: 99 " + double_.buddies()[0].presenceMessage}));
  EXPECT_EQ(double_.buddies()[0].presenceMessage, "Around today");

  ann.setPresence(2, "In a meeting");
  EXPECT_EQ(bob.poll(), (Lines{"status ann: 99 In a meeting"}));
  bob.logOut();
  EXPECT_EQ(ann.poll(), (Lines{"status bob: -1"}));
  ann.logOut();
  // Signed out, bob is told nothing; at his next sign-in ann is offline.
  bob.logIn();
  EXPECT_EQ(bob.poll(), (Lines{"info ann: -1"}));
  // She signs in again with her presence as she left it.
  ann.logIn();
  EXPECT_EQ(bob.poll(), (Lines{"status ann: 99 In a meeting"}));
}

}  // namespace
}  // namespace messenger_double
