// The messenger double's demo script and its suspended port, spoken to over
// loopback with a plain HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "messenger_double/messenger_double.h"

namespace messenger_double {
namespace {

// Each test gets a double of its own with the default script already played, but nobody logged in.
// Tests that need the log-in's notifications call logIn themselves, and tests that need another
// script play it over this one first.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override { double_.playDemo(); }

  // The result converts to false when no HTTP response arrived at all, for example on a refused
  // connection. An error status still converts to true, so a test that cares about the status has
  // to compare it.
  httplib::Result post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", double_.port());
    client.set_connection_timeout(2);
    return client.Post(path, body, "application/json");
  }
  // The notifications a poll from `seq` answers, as (kind, notification).
  std::vector<std::pair<std::string, Json>> poll(uint32_t seq) {
    httplib::Client client("127.0.0.1", double_.port());
    auto reply = client.Get("/v1/notifications?seq=" + std::to_string(seq) + "&count=100");
    std::vector<std::pair<std::string, Json>> items;
    // A failed request gives the same empty list as a poll with nothing to report, so the helper
    // itself never fails a test.
    if (!reply || reply->status != 200) return items;
    // The parsed document needs a name of its own: the loop below walks a reference into it, and a
    // temporary would be gone before the first pass.
    const Json parsed = Json::parse(reply->body);
    // Each response is an object keyed by its kind, so {"message": {...}} becomes the pair
    // ("message", {...}). The order of the reply is kept, and the tests index into it.
    for (const Json& item : parsed["responses"]) {
      for (const auto& [kind, notification] : item.items()) items.emplace_back(kind, notification);
    }
    return items;
  }
  // A failed ASSERT leaves just this helper; the calling test runs on and fails at its next check.
  void logIn() { ASSERT_TRUE(post("/v1/session?c=CR", "{}")); }

  MessengerDouble double_;
};

TEST_F(DemoTest, TheDemoAccountHasItsBuddiesInTheirGroups) {
  std::vector<std::string> ids;
  for (const Buddy& buddy : double_.buddies()) ids.push_back(buddy.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"bob", "carol", "dave"}));
  EXPECT_EQ(double_.groups(), (std::vector<std::string>{"Friends", "Co workers"}));
}

// A plain TEST, because the DemoTest fixture would have played the default script before the body
// ran.
TEST(QuietScript, OnlyTheBuddiesAddedAreThereOnlineAndNobodySpeaksOrMoves) {
  MessengerDouble quiet;
  quiet.playDemo(DemoScript::quiet());
  quiet.addBuddy(Buddy{"bob", "korvi", {"Friends"}, 0, "", {"voice", "video"}, Json::object()});
  ASSERT_EQ(quiet.buddies().size(), 1u);
  EXPECT_EQ(quiet.buddies()[0].capabilities, (std::vector<std::string>{"voice", "video"}));
  httplib::Client client("127.0.0.1", quiet.port());
  ASSERT_TRUE(client.Post("/v1/session?c=CR", "{}", "application/json"));
  ASSERT_TRUE(client.Post("/v1/message/korvi/bob", R"({"message":"hi","sendAs":"ann"})", "application/json"));
  // An hour is many times the 60 seconds after which the default script changes a presence, so a
  // quiet script that still moved anyone would show up in the poll below.
  quiet.advanceClock(std::chrono::hours(1));
  auto reply = client.Get("/v1/notifications?seq=1&count=100");
  ASSERT_TRUE(reply);
  const Json parsed = Json::parse(reply->body);
  // Only the presence of the buddies after the log-in.
  ASSERT_EQ(parsed["responses"].size(), 1u);
  const Json& info = parsed["responses"][0]["buddyInfo"];
  ASSERT_EQ(info["contact"].size(), 1u);
  EXPECT_EQ(info["contact"][0]["sender"], "bob");
  EXPECT_EQ(info["contact"][0]["presenceState"], 0);
}

// The message to carol sits between the two to bob on purpose: it must neither bring an answer nor
// use up one of bob's lines.
TEST_F(DemoTest, BobGreetsAfterLogInAndAnswersEachMessageWithHisNextLine) {
  DemoScript script;
  EXPECT_TRUE(poll(1).empty()) << "nothing before the log-in";
  logIn();
  ASSERT_TRUE(post("/v1/message/korvi/bob", R"({"message":"hi","sendAs":"ann"})"));
  ASSERT_TRUE(post("/v1/message/korvi/carol", R"({"message":"hi","sendAs":"ann"})"));
  ASSERT_TRUE(post("/v1/message/korvi/bob", R"({"message":"and?","sendAs":"ann"})"));
  auto items = poll(1);
  // Four items are the presence, the greeting and bob's answers to his two messages.
  ASSERT_EQ(items.size(), 4u) << "carol has no lines";
  // First the buddies' presence, which the log-in reply leaves out.
  EXPECT_EQ(items[0].first, "buddyInfo");
  ASSERT_EQ(items[0].second["contact"].size(), 3u);
  EXPECT_EQ(items[0].second["contact"][0]["sender"], "bob");
  EXPECT_EQ(items[0].second["contact"][0]["presenceState"], 0);
  EXPECT_EQ(items[0].second["contact"][0]["presenceMessage"], "Around today");
  const std::vector<std::string> expected = {script.greeting, script.replies[0], script.replies[1]};
  // The loop starts at 1 to skip the presence. Sequences count from 1 while the items count from
  // 0, so items[3] carries sequence 4 and is compared with expected[2], which is replies[1].
  for (size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(items[i].first, "message");
    EXPECT_EQ(items[i].second["sender"], "bob");
    EXPECT_EQ(items[i].second["receiver"], "ann");
    EXPECT_EQ(items[i].second["network"], "korvi");
    EXPECT_EQ(items[i].second["msg"], expected[i - 1]);
    EXPECT_EQ(items[i].second["sequence"], i + 1);
    EXPECT_TRUE(items[i].second["timeStamp"].is_number());
  }
  // The lines start over after the last.
  for (size_t i = 2; i < script.replies.size() + 1; ++i) post("/v1/message/korvi/bob", "{}");
  // Two lines were used above and the loop sends one message fewer than there are replies, so the
  // last one is one past a full round. With three replies that is 2 + 2 = 4 messages, and the
  // fourth gets replies[0] again.
  EXPECT_EQ(poll(1).back().second["msg"], script.replies[0]);
}

TEST_F(DemoTest, AScriptedOfferFollowsTheGreetingAndItsAcceptNamesTheToken) {
  DemoScript script;
  script.offer = {"photo.png", 1551, "demo-photo"};
  // Playing the changed script before the log-in replaces the one from SetUp; the three items
  // counted below leave no room for a second greeting.
  double_.playDemo(script);
  // The relay host set here is what the transfer notification must carry as its transferTag at the
  // end of the test.
  double_.setFileTransferKnobs({.relayHost = "127.0.0.1:4242"});
  logIn();
  auto items = poll(1);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].second["msg"], script.greeting);
  EXPECT_EQ(items[2].first, "fileTransferInvite");
  // This refers into `items`, which is assigned anew after the accept. Everything needed from the
  // offer, such as its session id, has to be read or copied before that.
  const Json& offer = items[2].second;
  EXPECT_EQ(offer["sender"], "bob");
  EXPECT_EQ(offer["action"], 1);
  // Both sides are compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(offer["fileInfo"], Json::parse(R"([{"fileName":"photo.png","fileSize":1551}])"));

  Json accept = {{"action", "accept"}, {"target", "bob"}, {"ftSessionId", offer["sessionId"]}};
  ASSERT_TRUE(post("/v1/filetransfer/relay", accept.dump()));
  // Presence, greeting and offer took sequences 1 to 3, so polling from 4 leaves what the accept
  // brought.
  items = poll(4);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "fileTransferSend");
  EXPECT_EQ(items[0].second["token"], "demo-photo");
  EXPECT_EQ(items[0].second["fileName"], "photo.png") << "the name offered";
  EXPECT_EQ(items[0].second["transferTag"], "127.0.0.1:4242");
}

TEST_F(DemoTest, AScriptedAddRequestFollowsTheLogIn) {
  DemoScript script;
  script.addRequest = DemoScript::erinsRequest();
  double_.playDemo(script);
  EXPECT_TRUE(poll(1).empty()) << "nothing before the log-in";
  logIn();
  auto items = poll(1);
  // The three items are the presence, the greeting and the add request, in that order.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].first, "buddyAuthorize");
  const Json& request = items[2].second;
  EXPECT_EQ(request["sender"], "erin");
  EXPECT_EQ(request["network"], "korvi");
  EXPECT_EQ(request["receiver"], "ann");
  EXPECT_EQ(request["authState"], 0);
  EXPECT_EQ(request["fname"], "Erin");
  EXPECT_EQ(request["lname"], "Ek");
  EXPECT_EQ(request["msg"], "Add me?");

  // Added as a buddy (by a buddy request, as the program does, or into a
  // group), she thanks the user once; another buddy added says nothing.
  httplib::Client client("127.0.0.1", double_.port());
  ASSERT_TRUE(post("/v1/buddyrequest/korvi/erin", "{}"));
  // The post helper sends nothing but POST, so the group change needs this separate client. For
  // erin it is the second way of adding her, and a second thank-you would break the count of one
  // below.
  ASSERT_TRUE(client.Put("/v1/group/Family/contact/korvi/erin", "{}", "application/json"));
  ASSERT_TRUE(post("/v1/buddyrequest/korvi/frank", "{}"));
  ASSERT_TRUE(client.Put("/v1/group/Friends/contact/korvi/gus", "{}", "application/json"));
  items = poll(4);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "message");
  EXPECT_EQ(items[0].second["sender"], "erin");
  EXPECT_EQ(items[0].second["msg"], "Thank you!");
}

// An abuse report is answered with an empty 200, kept and handed to the
// sink; another path on that host is still unknown.
TEST_F(DemoTest, AbuseReportsAreAnsweredAndRecorded) {
  std::vector<std::string> sunk;
  // The list is compared right after the reply with no waiting, so the test counts on the sink
  // having run before the double answers.
  double_.setAbuseReportSink([&](const RecordedRequest& report) { sunk.push_back(report.body); });
  httplib::Client client("127.0.0.1", double_.port());
  const std::string body = "entity-type=person&entity-id=dave&category=spam";
  auto reply = client.Post("/app/abuse/1.0/report?c=CR", body, "application/x-www-form-urlencoded; charset=\"utf-8\"");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.empty());
  const auto reports = double_.abuseReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].query, "c=CR");
  // The form body is kept exactly as sent, not decoded into fields.
  EXPECT_EQ(reports[0].body, body);
  EXPECT_EQ(sunk, std::vector<std::string>{body});
  double_.clearRequests();
  EXPECT_EQ(double_.abuseReports().size(), 1u) << "kept apart from the request record";
  auto other = client.Post("/app/abuse/1.0/other", body, "text/plain");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  auto get = client.Get("/app/abuse/1.0/report");
  ASSERT_TRUE(get);
  // The path is served for POST alone: a GET on the very same path is unknown and must not add a
  // report either.
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(double_.abuseReports().size(), 1u);
}

TEST_F(DemoTest, CarolsPresenceChangesEachPeriodOfTheDoublesClock) {
  DemoScript script;
  // Nobody logs in here, so the polls hold no presence list or greeting. The steps of 59 and 1
  // seconds pin the period: nothing just before 60 seconds, one change at exactly 60.
  double_.advanceClock(std::chrono::seconds(59));
  EXPECT_TRUE(poll(1).empty());
  double_.advanceClock(std::chrono::seconds(1));
  auto items = poll(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "buddyStatus");
  EXPECT_EQ(items[0].second["sender"], "carol");
  // A state with a text goes as the custom state (99) with its availability.
  EXPECT_EQ(items[0].second["presenceState"], 99);
  EXPECT_EQ(items[0].second["customDNDStatus"], 1);
  EXPECT_EQ(items[0].second["presenceMessage"], script.presences[0].second);
  // The contact list agrees with the last change.
  for (const Buddy& buddy : double_.buddies()) {
    if (buddy.id == "carol") {
      // The buddy record keeps the state from the script, not the 99 that was sent in the
      // notification.
      EXPECT_EQ(buddy.presenceState, script.presences[0].first);
    }
  }
  // Two more periods pass in a single step and each has its own change, which makes three items
  // with the first.
  double_.advanceClock(std::chrono::seconds(120));
  items = poll(1);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].second["presenceState"], script.presences[1].first) << "no text: the state itself";
  EXPECT_FALSE(items[1].second.contains("presenceMessage"));
  // A long jump announces one round at most.
  double_.advanceClock(std::chrono::hours(24 * 365));
  // A year holds 525600 periods of a minute. Announcing them all would flood the queue, so the
  // jump adds one pass through the script's presences to the three items already there.
  EXPECT_EQ(poll(1).size(), 3u + script.presences.size());
}

TEST_F(DemoTest, ASuspendedPortRefusesAndResumesWithTheAccountKept) {
  logIn();
  const int port = double_.port();
  const std::string session = double_.sessionId();
  double_.suspend();
  EXPECT_TRUE(double_.suspended());
  // Any HTTP answer, even an error status, would make this result true, so the check below proves
  // that the port does not serve at all.
  auto refused = post("/v1/message/korvi/bob", "{}");
  EXPECT_FALSE(refused) << "connection refused while suspended";
  double_.advanceClock(std::chrono::seconds(60));  // queued while away
  ASSERT_TRUE(double_.resume());
  EXPECT_FALSE(double_.suspended());
  EXPECT_EQ(double_.port(), port);
  EXPECT_EQ(double_.sessionId(), session);
  auto items = poll(1);
  // The presence and the greeting were queued before the suspension and the status change during
  // it. All three arriving in order shows that suspending drops nothing from the queue and that
  // the clock still works meanwhile.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first, "buddyInfo");
  EXPECT_EQ(items[1].first, "message");
  EXPECT_EQ(items[2].first, "buddyStatus");
  EXPECT_TRUE(double_.resume()) << "resuming a serving double changes nothing";
}

// While the double is away its port stays its own: another socket of the
// machine (a server of another test on an ephemeral port, a client's source
// port) taking it in the meantime would leave the double unable to come back.
TEST_F(DemoTest, ASuspendedPortCannotBeTakenByAnotherSocket) {
  const int port = double_.port();
  double_.suspend();
  struct Case {
    const char* name;
    // SO_REUSEADDR is the harder case: on Linux two sockets that both set it can share a port as
    // long as neither is listening, so merely keeping the port bound may not be enough to hold it.
    int option;  // set before the bind; 0: none
  } cases[] = {{"a plain bind", 0}, {"a bind with SO_REUSEADDR", SO_REUSEADDR}};
  for (const Case& c : cases) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int yes = 1;
    if (c.option) {
      ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, c.option, &yes, sizeof yes), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order; without the conversion the
    // bind would try a different port on a little-endian machine.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // errno means something only after a failed call, so a bind that succeeded is turned into 0,
    // which can never equal EADDRINUSE.
    EXPECT_EQ(bound == 0 ? 0 : error, EADDRINUSE) << c.name << " took the suspended port";
  }
  EXPECT_FALSE(post("/v1/session?c=CR", "{}")) << "still refused";
  ASSERT_TRUE(double_.resume());
  EXPECT_TRUE(post("/v1/session?c=CR", "{}"));
  // Suspended and resumed again: the port is held each time.
  double_.suspend();
  ASSERT_TRUE(double_.resume());
  EXPECT_EQ(double_.port(), port);
}

// A session's polls: what is queued from its log-in on (and what waited
// while nobody was signed in), the greeting at the account's first log-in
// only, every message with an id of its own.
class SessionsTest : public DemoTest {
 protected:
  // Returns an empty id on failure, because gtest's ASSERT macros cannot be used in a function
  // that returns a value. Callers assert that the id is not empty.
  std::string logInSession() {
    auto reply = post("/v1/session?c=CR", "{}");
    if (!reply || reply->status != 200) return "";
    return Json::parse(reply->body).value("sessionId", std::string());
  }
  // Like poll, but it names the session, since with several sessions each has its own view of what
  // was queued.
  std::vector<std::pair<std::string, Json>> pollSession(const std::string& sid, uint32_t seq) {
    httplib::Client client("127.0.0.1", double_.port());
    auto reply = client.Get("/v1/notifications?sid=" + sid + "&seq=" + std::to_string(seq) + "&count=100");
    std::vector<std::pair<std::string, Json>> items;
    if (!reply || reply->status != 200) return items;
    const Json parsed = Json::parse(reply->body);
    for (const Json& item : parsed["responses"])
      for (const auto& [kind, notification] : item.items()) items.emplace_back(kind, notification);
    return items;
  }
  // Flattens notifications to lines that compare easily: a message becomes "message Call me",
  // while other kinds keep just their name.
  static std::vector<std::string> kinds(const std::vector<std::pair<std::string, Json>>& items) {
    std::vector<std::string> out;
    for (const auto& [kind, notification] : items)
      out.push_back(kind == "message" ? "message " + notification.value("msg", std::string()) : kind);
    return out;
  }
  void logOut(const std::string& sid) {
    httplib::Client client("127.0.0.1", double_.port());
    ASSERT_TRUE(client.Delete("/v1/session?c=CR&sid=" + sid, R"({"logoffType":0})", "application/json"));
  }
};

TEST_F(SessionsTest, ANewSessionGetsWhatIsNewForItAndTheGreetingComesOnce) {
  DemoScript script;
  const std::string first = logInSession();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(post("/v1/message/korvi/bob?sid=" + first, R"({"message":"hi"})"));
  auto items = pollSession(first, 0);
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"buddyInfo", "message " + script.greeting,
                                                    "message " + script.replies[0]}));
  std::vector<std::string> ids;
  for (const auto& [kind, n] : items)
    if (kind == "message") ids.push_back(n.value("msgContext", std::string()));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_FALSE(ids[0].empty());
  EXPECT_NE(ids[0], ids[1]) << "each message has an id of its own";

  logOut(first);
  EXPECT_EQ(double_.sessionId(), "");
  // bob speaks while ann is away: the next session gets it.
  double_.queueNotification("message", {{"sender", "bob"}, {"msg", "Call me"}, {"msgContext", "away-1"}});
  const std::string second = logInSession();
  ASSERT_FALSE(second.empty());
  ASSERT_NE(second, first);
  // A log-in asks from 0: nothing of the first session again, no second greeting.
  EXPECT_EQ(kinds(pollSession(second, 0)), (std::vector<std::string>{"message Call me", "buddyInfo"}));
  ASSERT_TRUE(post("/v1/message/korvi/bob?sid=" + second, R"({"message":"and?"})"));
  // Polling from 0 returns this session's earlier items again, so just the last one is checked. It
  // is replies[1], not replies[0]: bob's place in his lines belongs to the account and carries
  // over between sessions.
  EXPECT_EQ(kinds(pollSession(second, 0)).back(), "message " + script.replies[1]);
}

TEST_F(SessionsTest, EachOpenSessionGetsWhatIsQueuedAndItsOwnLogInsPresence) {
  const std::string first = logInSession();
  const std::string second = logInSession();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  double_.queueNotification("message", {{"sender", "carol"}, {"msg", "Both of you"}, {"msgContext", "both-1"}});
  // The greeting was queued at the first log-in, before the second session existed, so the first
  // session alone has it. Neither session sees the presence list made for the other's log-in.
  EXPECT_EQ(kinds(pollSession(first, 0)),
            (std::vector<std::string>{"buddyInfo", "message " + DemoScript().greeting, "message Both of you"}));
  EXPECT_EQ(kinds(pollSession(second, 0)), (std::vector<std::string>{"buddyInfo", "message Both of you"}));
}

// The account kept in a file: a double started again on it serves the
// account as it was left, on the port it had while that is free.
TEST(StateFile, ADoubleStartedAgainServesTheAccountAsItWasLeft) {
  // The process id keeps test processes running at the same time from sharing one state file.
  const std::string file = ::testing::TempDir() + "messenger-double-state-" + std::to_string(::getpid()) + ".json";
  // A file left by an earlier process with the same id would make the first double start as
  // restored.
  std::remove(file.c_str());
  int port = 0;
  std::string sid;
  DemoScript script;
  {
    // The inner block ends this double's life before the next one starts, which frees the port and
    // leaves the file as the only link between them.
    MessengerDouble first(MessengerDouble::Options{.stateFile = file});
    EXPECT_FALSE(first.restored());
    first.playDemo(script);
    port = first.port();
    httplib::Client client("127.0.0.1", port);
    auto login = client.Post("/v1/session?c=CR", "{}", "application/json");
    ASSERT_TRUE(login);
    sid = Json::parse(login->body).value("sessionId", std::string());
    ASSERT_TRUE(client.Put("/v1/contact/korvi/bob?c=CR&sid=" + sid, R"({"addressbook":{"firstname":"Bobby"}})",
                           "application/json"));
    // The first poll takes the log-in's news; the reply to "hi" waits.
    ASSERT_TRUE(client.Get("/v1/notifications?sid=" + sid + "&seq=0&count=100"));
    // The presence and the greeting took sequences 1 and 2, so this reply gets 3, the number the
    // restored session asks from later.
    ASSERT_TRUE(client.Post("/v1/message/korvi/bob?sid=" + sid, R"({"message":"hi"})", "application/json"));
  }
  MessengerDouble again(MessengerDouble::Options{.port = port, .stateFile = file});
  EXPECT_TRUE(again.restored());
  // Playing the script on a restored account must not reset it: the changed name checked below
  // would otherwise be lost.
  again.playDemo(script);
  EXPECT_EQ(again.port(), port) << "the port of the run before, free again";
  EXPECT_EQ(again.sessionId(), sid);
  for (const Buddy& buddy : again.buddies()) {
    if (buddy.id == "bob") {
      EXPECT_EQ(buddy.addressbook.value("firstname", ""), "Bobby");
    }
  }
  httplib::Client client("127.0.0.1", again.port());
  // The saved session goes on from its sequence: only the reply.
  auto reply = client.Get("/v1/notifications?sid=" + sid + "&seq=3&count=100");
  ASSERT_TRUE(reply);
  // This copies the array out of the temporary document, so it stays valid for the checks that
  // follow.
  const Json responses = Json::parse(reply->body)["responses"];
  ASSERT_EQ(responses.size(), 1u) << responses.dump();
  EXPECT_EQ(responses[0]["message"]["msg"], script.replies[0]);
  // A new log-in on the restored account is not greeted again.
  auto login = client.Post("/v1/session?c=CR", "{}", "application/json");
  ASSERT_TRUE(login);
  const std::string next = Json::parse(login->body).value("sessionId", std::string());
  EXPECT_NE(next, sid);
  reply = client.Get("/v1/notifications?sid=" + next + "&seq=0&count=100");
  ASSERT_TRUE(reply);
  // One response means that neither the greeting nor the reply meant for the old session is handed
  // to the new one.
  EXPECT_EQ(Json::parse(reply->body)["responses"].size(), 1u) << "the buddies' presence alone: " << reply->body;
  std::remove(file.c_str());
}

TEST(StateFile, APortAnotherServerListensOnIsLeftToIt) {
  MessengerDouble holder;
  // The requested port is a wish, not a demand: when it is taken, the double still starts, on some
  // other port.
  MessengerDouble second(MessengerDouble::Options{.port = holder.port()});
  EXPECT_GT(second.port(), 0);
  EXPECT_NE(second.port(), holder.port()) << "two servers on one port";
}

}  // namespace
}  // namespace messenger_double
