// Two users on one messenger double, told apart by their K cookies: what one
// writes the other receives, and each sees the other's presence follow
// sign-ins, sign-outs and presence changes; the first user's demo goes on;
// a user whose client registered a device's token is pushed there, also
// after the device's connection went silent and was made again.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fnd/run_loop.h"
#include "messenger_double/messenger_double.h"
#include "pushsvc/push_client.h"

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
    // A file-transfer step (POST /v1/filetransfer/relay) towards `target`.
    void transfer(const std::string& target, Json step) {
      step["target"] = target;
      ASSERT_TRUE(send("POST", "/v1/filetransfer/relay?c=CR&sid=" + sid, step.dump()));
    }
    void choosePicture(const std::string& choice) {
      const Json prefs = Json::array({{{"key", "displayImage"}, {"value", choice}, {"cat", "general"}}});
      ASSERT_TRUE(send("POST", "/v1/preferences?_method=put&c=CR&sid=" + sid, Json{{"prefs", prefs}}.dump()));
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
            for (const Json& c : n["contact"]) {
              std::string line = "info " + c.value("sender", std::string()) + ": " +
                                 std::to_string(c.value("presenceState", 0));
              if (c.contains("clientCapabilities"))
                line += " capabilities " + std::to_string(c.value("clientCapabilities", 0u));
              if (c.contains("avatarPreference"))
                line += " picture " + std::to_string(c.value("avatarPreference", -1)) + " " +
                        c.value("checksum", std::string());
              items.push_back(line);
            }
          } else if (kind == "displayImagePrefs") {
            items.push_back("picture " + n.value("sender", std::string()) + ": " +
                            std::to_string(n.value("avatarPreference", -1)) + " " + n.value("checksum", std::string()));
          } else if (kind == "fileTransferInvite") {
            std::string line = "invite " + n.value("sender", std::string()) + ">" + n.value("receiver", std::string()) +
                               " " + n.value("sessionId", std::string()) + " action " +
                               std::to_string(n.value("action", 0));
            if (n.contains("fileInfo")) line += " " + n["fileInfo"].dump();
            items.push_back(line);
          } else if (kind == "fileTransferSend" || kind == "fileTransferReceive") {
            items.push_back(std::string(kind == "fileTransferSend" ? "incoming " : "outgoing ") +
                            n.value("sender", std::string()) + ">" + n.value("receiver", std::string()) + " " +
                            n.value("sessionId", std::string()) + " " + n.value("fileName", std::string()) + " " +
                            n.value("token", std::string()) + " from " + n.value("transferTag", std::string()));
          } else {
            items.push_back(kind);
          }
        }
      }
      return items;
    }
  };

  // A device token as the client registers it with the service.
  static std::string hexOf(const fnd::Data& bytes) {
    std::string hex;
    for (uint8_t byte : bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return hex;
  }
  static MessengerDouble::Options withPushGateway() {
    MessengerDouble::Options options;
    options.pushPort = 0;
    return options;
  }
  MessengerDouble double_{withPushGateway()};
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

namespace messenger_double {
namespace {

// The capability list a client sends at its log-in.
std::string logInNaming(const std::vector<std::string>& capabilities) {
  Json list = Json::array();
  for (const std::string& name : capabilities) list.push_back({{"clientCapability", name}});
  return Json{{"clientCapabilities", list}}.dump();
}

constexpr uint32_t kVoiceVideoFiles = 0x10000 | 0x400000 | 0x8000;

// What each client says it supports at its log-in is what the other's buddy
// record offers: in the contact list of a later log-in, and at once to a
// session already open.
TEST_F(TwoUsersOnOneDouble, EachClientsCapabilitiesReachTheOther) {
  bob.logIn(logInNaming({"voice", "video"}));
  bob.poll();
  // ann's demo list had bob with voice, video and buzz; his own client's
  // list replaces it.
  auto reply = ann.send("POST", "/v1/session?c=CR", logInNaming({"fileXfer", "voice", "video"}));
  ASSERT_TRUE(reply && reply->status == 200);
  const Json login = Json::parse(reply->body);
  ann.sid = login.value("sessionId", std::string());
  std::vector<std::string> bobsCapabilities;
  for (const Json& c : login["contacts"])
    if (c["contact"]["id"] == "bob")
      for (const Json& entry : c["contact"]["clientCapabilities"]) bobsCapabilities.push_back(entry["clientCapability"]);
  EXPECT_EQ(bobsCapabilities, (Lines{"voice", "video"}));
  ann.poll();
  // bob's open session learns ann's, with her presence.
  EXPECT_EQ(bob.poll(), (Lines{"info ann: 0 capabilities " + std::to_string(kVoiceVideoFiles), "status ann: 0"}));
  // A log-in naming the same ones again tells nobody anything new.
  bob.logOut();
  EXPECT_EQ(ann.poll(), (Lines{"status bob: -1"}));
  bob.logIn(logInNaming({"voice", "video", "fileXfer"}));
  EXPECT_EQ(ann.poll(), (Lines{"info bob: 0 capabilities " + std::to_string(kVoiceVideoFiles),
                               "status bob: 99 " + double_.buddies()[0].presenceMessage}));
  // A log-in that names none leaves them as they were.
  ann.logOut();
  bob.poll();
  ann.logIn();
  EXPECT_EQ(bob.poll(), (Lines{"status ann: 0"}));
}

// A photo ann offers bob passes between their accounts step by step: the
// offer with its file, bob's answer, and at ann's send the token both use,
// with the relay she names; a declined offer and a cancel pass alike. The
// demo's bob never answers for the user bob.
TEST_F(TwoUsersOnOneDouble, AFileTransferPassesBetweenTheUsers) {
  ann.logIn();
  bob.logIn();
  ann.poll();
  bob.poll();
  const Json files = Json::array({{{"fileName", "Image.jpg"}, {"fileSize", 2048}}});
  ann.transfer("bob", {{"action", "invite"}, {"ftSessionId", "S1"}, {"files", files}});
  EXPECT_EQ(ann.poll(), Lines{}) << "the demo's bob answered for the user";
  EXPECT_EQ(bob.poll(), (Lines{"invite ann>bob S1 action 1 " + files.dump()}));
  bob.transfer("ann", {{"action", "accept"}, {"ftSessionId", "S1"}});
  EXPECT_EQ(ann.poll(), (Lines{"invite bob>ann S1 action 3"}));
  ann.transfer("bob", {{"action", "send"}, {"ftSessionId", "S1"}, {"fileName", "Image.jpg"},
                       {"relayIP", "127.0.0.1:4321"}});
  EXPECT_EQ(ann.poll(), (Lines{"outgoing bob>ann S1 Image.jpg tok-S1 from 127.0.0.1:4321"}));
  EXPECT_EQ(bob.poll(), (Lines{"incoming ann>bob S1 Image.jpg tok-S1 from 127.0.0.1:4321"}));
  bob.transfer("ann", {{"action", "receive"}, {"ftSessionId", "S1"}, {"token", "tok-S1"}});
  EXPECT_EQ(ann.poll(), Lines{});

  // bob's offer, declined by ann; another, cancelled by bob.
  bob.transfer("ann", {{"action", "invite"}, {"ftSessionId", "S2"}, {"files", files}});
  EXPECT_EQ(ann.poll(), (Lines{"invite bob>ann S2 action 1 " + files.dump()}));
  ann.transfer("bob", {{"action", "decline"}, {"ftSessionId", "S2"}});
  EXPECT_EQ(bob.poll(), (Lines{"invite ann>bob S2 action 4"}));
  bob.transfer("ann", {{"action", "invite"}, {"ftSessionId", "S3"}, {"files", files}});
  bob.transfer("ann", {{"action", "cancel"}, {"ftSessionId", "S3"}});
  EXPECT_EQ(ann.poll(), (Lines{"invite bob>ann S3 action 1 " + files.dump(), "invite bob>ann S3 action 2"}));

  // The demo's own offer in bob's name is answered by the demo: ann's accept
  // brings its incoming transfer, and the user bob hears nothing of it.
  const std::string offer = double_.offerFile("bob", "photo.png", 10, "demo-token");
  EXPECT_EQ(ann.poll(), (Lines{"invite bob>ann " + offer + " action 1 " +
                               Json::array({{{"fileName", "photo.png"}, {"fileSize", 10}}}).dump()}));
  ann.transfer("bob", {{"action", "accept"}, {"ftSessionId", offer}});
  EXPECT_EQ(ann.poll(), (Lines{"incoming bob>ann " + offer + " photo.png demo-token from "}));
  EXPECT_EQ(bob.poll(), Lines{});

  // An offer to someone who is not a user of the double is still answered
  // by the buddy itself (carol accepts).
  ann.transfer("carol", {{"action", "invite"}, {"ftSessionId", "S4"}, {"files", files}});
  EXPECT_EQ(ann.poll(), (Lines{"invite carol>ann S4 action 3"}));
  EXPECT_EQ(bob.poll(), Lines{});
}

}  // namespace
}  // namespace messenger_double

namespace messenger_double {
namespace {

// The picture a user chooses (the displayImage preference) is made known to
// the other user: at once to an open session, and with each later log-in's
// buddy information, each change with a new checksum, so that the other's
// client fetches it afresh; the choice outlives a double started again.
TEST_F(TwoUsersOnOneDouble, AUsersChoiceOfPictureReachesTheOther) {
  ann.logIn();
  bob.logIn();
  ann.poll();
  EXPECT_EQ(bob.poll(), (Lines{"info ann: 0"})) << "no picture known yet";
  ann.choosePicture("custom");
  EXPECT_EQ(bob.poll(), (Lines{"picture ann: 2 1"}));
  ann.choosePicture("avatar");
  EXPECT_EQ(bob.poll(), (Lines{"picture ann: 1 2"}));
  bob.logOut();
  bob.logIn();
  EXPECT_EQ(bob.poll(), (Lines{"info ann: 0 picture 1 2"}));
  EXPECT_EQ(ann.poll(), (Lines{"status bob: -1", "status bob: 99 " + double_.buddies()[0].presenceMessage}));
}

// An added user's own choice given at the start is the account's until the
// user chooses otherwise, also in the next run; the other user learns it.
TEST(TwoUsersOnOneDoubleChoice, AnAddedUsersGivenPictureIsTheirsUntilTheyChoose) {
  const std::string folder = ::testing::TempDir() + "/given-" + std::to_string(::getpid());
  for (const char* chosen : {"", "none"}) {
    MessengerDouble service;
    service.playDemo(DemoScript::quiet());
    Buddy bob;
    bob.id = "bob";
    service.addBuddy(bob);
    MessengerDouble::Options second;
    second.user = "bob";
    second.kCookie = "kv-bob";
    second.stateFile = folder + "/bob.json";
    second.displayImage = "custom";
    ASSERT_TRUE(service.addUser(second, {"ann"}));
    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers bobs{{"Cookie", "K=kv-bob"}};
    auto prefs = client.Get("/v1/preferences?c=CR&cat=general&key=displayImage", bobs);
    ASSERT_TRUE(prefs && prefs->status == 200);
    const Json list = Json::parse(prefs->body)["preferences"];
    ASSERT_EQ(list.size(), 1u) << prefs->body;
    EXPECT_EQ(list[0]["preference"]["value"], *chosen ? chosen : "custom");
    ASSERT_EQ(service.buddies().size(), 1u);
    EXPECT_EQ(service.buddies()[0].displayImage, *chosen ? chosen : "custom") << "ann's record of bob";
    if (!*chosen) {
      const Json choice = Json::array({{{"key", "displayImage"}, {"value", "none"}, {"cat", "general"}}});
      ASSERT_TRUE(client.Post("/v1/preferences?_method=put&c=CR", bobs, Json{{"prefs", choice}}.dump(),
                              "application/json"));
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(TwoUsersOnOneDoubleAgain, AChosenPictureIsKnownToTheOtherInTheNextRun) {
  const std::string folder = ::testing::TempDir() + "/pictures-" + std::to_string(::getpid());
  auto start = [&](MessengerDouble& service) {
    ASSERT_FALSE(service.options().stateFile.empty());
    MessengerDouble::Options second;
    second.user = "bob";
    second.kCookie = "kv-bob";
    second.stateFile = folder + "/bob.json";
    ASSERT_TRUE(service.addUser(second, {"ann"}));
  };
  MessengerDouble::Options first;
  first.stateFile = folder + "/ann.json";
  {
    MessengerDouble service(first);
    service.playDemo(DemoScript::quiet());
    start(service);
    httplib::Client client("127.0.0.1", service.port());
    const Json prefs = Json::array({{{"key", "displayImage"}, {"value", "custom"}, {"cat", "general"}}});
    ASSERT_TRUE(client.Post("/v1/preferences?_method=put&c=CR", httplib::Headers{{"Cookie", "K=kv"}},
                            Json{{"prefs", prefs}}.dump(), "application/json"));
  }
  MessengerDouble service(first);
  service.playDemo(DemoScript::quiet());
  start(service);
  httplib::Client client("127.0.0.1", service.port());
  httplib::Headers bobs{{"Cookie", "K=kv-bob"}};
  auto login = client.Post("/v1/session?c=CR", bobs, "{}", "application/json");
  ASSERT_TRUE(login && login->status == 200);
  const std::string sid = Json::parse(login->body).value("sessionId", std::string());
  auto poll = client.Get("/v1/notifications?c=CR&sid=" + sid + "&seq=1&count=100", bobs);
  ASSERT_TRUE(poll && poll->status == 200);
  bool told = false;
  const Json polled = Json::parse(poll->body);
  for (const Json& item : polled["responses"])
    if (item.contains("buddyInfo"))
      for (const Json& c : item["buddyInfo"]["contact"])
        told = told || (c.value("sender", std::string()) == "ann" && c.value("avatarPreference", 0) == 2);
  EXPECT_TRUE(told) << poll->body;
  std::filesystem::remove_all(folder);
}

// bob's device connects to the double's gateway and his client registers its
// token: what ann's requests queue for him is pushed to it, once a request
// and named by its sender; nothing was pushed before the registration.
TEST_F(TwoUsersOnOneDouble, WhatIsQueuedForARegisteredDeviceIsPushedToIt) {
  ASSERT_GT(double_.pushPort(), 0);
  pushsvc::PushClient device({.gateway = "127.0.0.1:" + std::to_string(double_.pushPort())});
  std::string token;
  std::vector<std::string> senders;
  device.setHandlers({.didRegister = [&](const fnd::Data& bytes) { token = hexOf(bytes); },
                      .didFailToRegister = {},
                      .didReceive = [&](const fnd::Dict& payload) { senders.push_back(payload.get("u").toString()); }});
  device.registerForRemoteNotifications();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !token.empty(); }, fnd::Ms(20000)));
  ann.logIn();
  bob.logIn();
  ann.write("bob", "before the token");
  EXPECT_EQ(double_.pushesSent(), 0u) << "pushed before bob's client registered the device";

  ASSERT_TRUE(bob.send("POST", "/v1/alertchannel/apns?c=CR&sid=" + bob.sid, Json{{"deviceToken", token}}.dump()));
  ann.write("bob", "after the token");
  ann.choosePicture("custom");
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return senders.size() >= 2; }, fnd::Ms(20000)));
  EXPECT_EQ(senders, (std::vector<std::string>{"ann", "ann"}));
  EXPECT_EQ(double_.pushesSent(), 2u);
  // What bob polls is what the pushes announced.
  const Lines polled = bob.poll();
  EXPECT_NE(std::find(polled.begin(), polled.end(), "message ann: after the token"), polled.end());
  device.stop();
}

// bob's device's connection to the gateway goes silent without closing: the
// device leaves it once a ping goes unanswered, connects again and is given
// a new token; once his client registers that one, the next push comes.
TEST_F(TwoUsersOnOneDouble, ADeviceWhoseGatewayWentSilentConnectsAgainAndIsPushedTo) {
  using namespace std::chrono_literals;
  pushsvc::PushClient device({.gateway = "127.0.0.1:" + std::to_string(double_.pushPort()),
                              .pingInterval = 20ms,
                              .answerLimit = 1000ms});
  std::vector<std::string> tokens;
  std::vector<std::string> senders;
  device.setHandlers({.didRegister = [&](const fnd::Data& bytes) { tokens.push_back(hexOf(bytes)); },
                      .didFailToRegister = {},
                      .didReceive = [&](const fnd::Dict& payload) { senders.push_back(payload.get("u").toString()); }});
  device.registerForRemoteNotifications();
  auto& loop = fnd::RunLoop::main();
  ASSERT_TRUE(loop.runUntil([&] { return !tokens.empty() && double_.pushPingsAnswered() >= 2; }, fnd::Ms(20000)));
  ann.logIn();
  bob.logIn();
  ASSERT_TRUE(bob.send("POST", "/v1/alertchannel/apns?c=CR&sid=" + bob.sid, Json{{"deviceToken", tokens[0]}}.dump()));

  double_.silencePushDevices();
  ann.write("bob", "into the silence");
  ASSERT_TRUE(loop.runUntil([&] { return tokens.size() >= 2; }, fnd::Ms(20000)));
  EXPECT_NE(tokens.back(), tokens[0]);
  ASSERT_TRUE(
      bob.send("POST", "/v1/alertchannel/apns?c=CR&sid=" + bob.sid, Json{{"deviceToken", tokens.back()}}.dump()));
  ann.write("bob", "after the silence");
  ASSERT_TRUE(loop.runUntil([&] { return !senders.empty(); }, fnd::Ms(20000)));
  EXPECT_EQ(senders, std::vector<std::string>{"ann"});
  EXPECT_EQ(double_.pushesSent(), 1u) << "pushed into the silence";
  device.stop();
}

}  // namespace
}  // namespace messenger_double
