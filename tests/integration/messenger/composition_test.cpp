// The program as main() composes it: every seam with a meaning in the running
// program is filled (the few waiting for their screens are listed with what
// will fill them), and the calls that go through seams reach the real
// objects at the other end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "base/app_preferences.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_connector.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_controller.h"
#include "ui/application.h"
#include "wiring.h"

namespace {

using Composition = messenger_e2e::ProgramEndToEnd;

bool isWaiting(const std::string& seam) {
  const auto& waiting = messenger::waitingSeams();
  return std::any_of(waiting.begin(), waiting.end(), [&](const messenger::WaitingSeam& w) { return seam == w.seam; });
}

TEST_F(Composition, EverySeamWithAMeaningIsFilledAndOnlyTheListedOnesWait) {
  // What an earlier test of this process installed must not count.
  model::VLContactController::setSeams({});
  model::VLConnectorSMS::setSeams({});
  model::VLConnectorAppleAB::setSeams({});
  run();
  const std::vector<std::string> empty = messenger::emptySeams(launch_->delegate().get());
  for (const std::string& seam : empty)
    EXPECT_TRUE(isWaiting(seam)) << seam << " is empty and not on the list of seams waiting for their screen";
  // The list says what still waits: a seam filled since leaves it.
  for (const messenger::WaitingSeam& waiting : messenger::waitingSeams())
    EXPECT_NE(std::find(empty.begin(), empty.end(), waiting.seam), empty.end())
        << waiting.seam << " is filled now: take it off the list";
}

TEST_F(Composition, AFileAnswerGoesFromTheChatsThroughTheConnectorToTheService) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  const std::string session = messenger_->offerFile("bob", "notes.txt", 120, "tok-notes");
  auto chats = messaging::VLChatController::sharedController();
  model::VLInstantMessageDocumentPtr offer;
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(5000));
    offer = chats->fileTransferWithSessionID(session);
    return offer != nullptr;
  }));
  messenger_->clearRequests();
  chats->sendResponseForDocument(false, offer);
  ASSERT_TRUE(waitFor([&] { return !requestsTo("POST", "/v1/filetransfer/relay").empty(); }));
  EXPECT_NE(requestsTo("POST", "/v1/filetransfer/relay").front().body.find(session), std::string::npos);
}

// The platform's life cycle reaches the delegate and the backend: in the
// background nothing polls and the delegate has saved; back in the
// foreground the backend polls at once and the end-of-life check runs.
TEST_F(Composition, TheBackgroundStopsPollingAndTheForegroundPollsAtOnce) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
  base::VLAppPreferences::sharedPreferences()->setLastRunDate(std::nullopt);

  driver_->setAppState(ui::ApplicationState::Background);
  EXPECT_FALSE(backend->pollSchedule().hasScheduledPoll());
  EXPECT_TRUE(base::VLAppPreferences::sharedPreferences()->lastRunDate()) << "the delegate's background save";
  const size_t polls = requestsTo("GET", "/v1/notifications").size();
  advance(fnd::Ms(120'000));
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  EXPECT_EQ(requestsTo("GET", "/v1/notifications").size(), polls) << "no poll in the background";

  const size_t contentRequests = content_.requestCount();
  driver_->setAppState(ui::ApplicationState::Active);
  ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "/v1/notifications").size() > polls; }));
  EXPECT_TRUE(waitFor([&] { return content_.requestCount() > contentRequests; })) << "the end-of-life check";
}

}  // namespace
