// The call layer end to end over the real SDK: ann is the application (her
// call manager and media controller, logged in when her messenger connects,
// her challenge answered with the messenger's cookies and crumb hash), bob a
// second SDK service in the same process driven through the C interface;
// both log in through kamailio on loopback, and the network runs on the
// manual clock the rig turns.
#include "calls_e2e_fixture.h"

namespace {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using calls_e2e::CallLayerEndToEnd;
using calls_e2e::readSessionLog;
using Strings = std::vector<std::string>;

TEST_F(CallLayerEndToEnd, AnnCallsBobAndHangsUp) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  // ann's REGISTER carried the cookie of her messenger login.
  e2erig::E2eParty annParty{"ann", {}, {}};
  EXPECT_FALSE(registers_of(annParty).empty()) << proxy.log();

  manager_->makeVoiceCallFor("bob");
  KMediaCallPtr call = manager_->activeCall();
  ASSERT_TRUE(call);
  followStatuses(call);
  void* b = nullptr;
  ASSERT_TRUE(until([&] { return (b = bobsIncoming()) != nullptr; })) << proxy.log();
  kmsdk_incoming_ack(bob_, b);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusRinging; })) << proxy.log();
  kmsdk_accept_incoming(bob_, b);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  EXPECT_EQ(statuses_, (Strings{"1", "2", "3", "4"}));
  EXPECT_EQ(screen_, (Strings{"setCall", "showOutgoingCall", "startShowingActiveCall"}));

  // Ann's audio line runs: the device the call layer names ("iphone" and
  // its source after a tab) is the SDK's device.
  ASSERT_TRUE(until([&] { return annsLogSinceStart().find("Audio Connected") != std::string::npos; }));
  EXPECT_EQ(annsLogSinceStart().find("Unable To Find Audio"), std::string::npos);
  // Muting is what the SDK reports back (information 37, then 38).
  call->mute();
  ASSERT_TRUE(until([&] { return call->isMuted(); })) << testing::PrintToString(bob.app.of(b));
  call->unmute();
  ASSERT_TRUE(until([&] { return !call->isMuted(); }));
  // Hold and resume are this side's statuses, without screen actions.
  call->hold();
  EXPECT_EQ(call->status(), KMediaCall::kStatusHeld);
  call->resume();
  EXPECT_EQ(call->status(), KMediaCall::kStatusConnected);
  EXPECT_EQ(screen_.size(), 3u);

  call->hangup();
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  EXPECT_EQ(statuses_, (Strings{"1", "2", "3", "4", "10", "4", "9", "11"}));
  EXPECT_EQ(call->nativeHandle(), nullptr) << "the session destroyed";
  EXPECT_TRUE(controller_->calls().empty());
  EXPECT_EQ(screen_.back(), "dismiss");
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
}

TEST_F(CallLayerEndToEnd, BobCallsAnnWhoAnswersAndBobEndsIt) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  void* const b = bobCallsAnn();
  ASSERT_NE(b, nullptr);

  ASSERT_TRUE(until([&] { return manager_->activeCall() != nullptr; })) << proxy.log();
  KMediaCallPtr call = manager_->activeCall();
  EXPECT_EQ(call->callType(), KMediaCall::kTypeVoice);
  EXPECT_TRUE(call->isIncoming());
  ASSERT_TRUE(call->remoteCallerID());
  EXPECT_EQ(call->remoteCallerID()->displayID(), "bob");
  EXPECT_EQ(screen_, (Strings{"setCall", "showIncomingCallInMode:NO status 2"}));

  call->acceptCall();
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  EXPECT_EQ(screen_.back(), "startShowingActiveCall");

  kmsdk_hangup(bob_, b);
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  EXPECT_EQ(screen_.back(), "dismiss");
  EXPECT_TRUE(controller_->calls().empty());
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
}

// The SDK's reports of ann's login as her session log tells them: the
// system up, the challenge answered, authenticated, logged in.
TEST_F(CallLayerEndToEnd, SignOutUnregistersAndTheNextLoginRegistersAgain) {
  const auto logFile = base::KMSessionLogger::sharedLogger()->sessionLogFileName();
  const size_t logStart = readSessionLog(logFile).size();
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  // The system reports itself logged in just after the authentication.
  std::string annsLog;
  until([&] {
    annsLog = readSessionLog(logFile).substr(logStart);
    return annsLog.find("Media System Logged In") != std::string::npos;
  });
  const size_t up = annsLog.find("Media System Up"), authenticated = annsLog.find("Media SDK Authentication Succesful"),
               loggedIn = annsLog.find("Media System Logged In");
  ASSERT_NE(up, std::string::npos) << annsLog;
  ASSERT_NE(authenticated, std::string::npos) << annsLog;
  ASSERT_NE(loggedIn, std::string::npos) << annsLog;
  EXPECT_LT(up, authenticated);
  EXPECT_LT(authenticated, loggedIn);

  e2erig::E2eParty annParty{"ann", {}, {}};
  const size_t registered = registers_of(annParty).size();
  ASSERT_GT(registered, 0u) << proxy.log();
  ASSERT_NO_FATAL_FAILURE(signOut());
  const auto afterSignOut = registers_of(annParty);
  ASSERT_GT(afterSignOut.size(), registered) << proxy.log();
  EXPECT_EQ(afterSignOut.back().expires, "0") << "the un-REGISTER";

  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  const auto again = kamrig::kam_registers(proxy);
  EXPECT_NE(again.back().expires, "0");
  EXPECT_NE(again.back().cookie.find("n=ann;"), std::string::npos) << proxy.log();
}

}  // namespace
