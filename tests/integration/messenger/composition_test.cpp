// The program as main() composes it: every seam with a meaning in the running
// program is filled (the few waiting for their screens are listed with what
// will fill them), and the calls that go through seams reach the real
// objects at the other end.
#include <gtest/gtest.h>

#include "ipad/vl_ipad_welcome_view_controller.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "chat_screen_stand_in.h"
#include "end_to_end_fixture.h"
#include "base/app_preferences.h"
#include "calls/audio_session_manager.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_connector.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/split_view_controller.h"
#include "widgets/device_additions.h"
#include "widgets/navigation_controller.h"
#include "calls_wiring.h"
#include "wiring.h"

namespace {

using Composition = messenger_e2e::ProgramEndToEnd;

using ConversationScreenStandIn = testsupport::ChatScreenStandIn;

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

// The keypads' tones sound where the program's calls do: the sound card for
// the engine's SDL output, a file of their own beside the engine's file.
TEST(CallOptions, TheKeypadTonesFollowTheRenderDevice) {
  const std::pair<const char*, const char*> cases[] = {
      {"sdl", "sdl"},
      {"sdl:Built-in Audio", "sdl"},
      {"wav:/tmp/run/ann.wav", "wav:/tmp/run/ann-keypad.wav"},
      {"wav:speaker", "wav:speaker-keypad.wav"},
      {"memory:ann", "memory:ann"},
      {"null", "null"},
      {"wav:", "null"},
      {"tone:1000", "null"},
  };
  for (const auto& [render, keypad] : cases) EXPECT_EQ(messenger::keypadToneOutputFor(render), keypad) << render;
  auto& defaults = fnd::UserDefaults::standard();
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* key : {"AudioQueueOutputDevice", "VoxRenderDevice"}) saved.emplace_back(key, defaults.string(key));
  messenger::CallOptions options;
  options.renderDevice = "sdl";
  messenger::applyCallOptions(options);
  EXPECT_EQ(defaults.string("AudioQueueOutputDevice").value_or(""), "sdl");
  for (const auto& [key, value] : saved) {
    if (value) {
      defaults.set(key, *value);
    } else {
      defaults.remove(key);
    }
  }
  defaults.synchronize();
}

// A camera given to the tablet, whose own profile has none, makes it a
// device with cameras: the first its front camera, the second its back one,
// the engine's second synthetic camera listed among the engine's cameras.
TEST(CallOptions, CamerasGivenMakeTheDevicesFrontAndBackCameras) {
  auto& defaults = fnd::UserDefaults::standard();
  const ui::DeviceProfile saved = ui::Device::current().profile();
  const std::optional<fnd::Array> savedCameras = defaults.array("VoxVideoCameras");
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  ASSERT_EQ(widgets::deviceFeaturesFor(ui::Device::current().profile()) & widgets::kFeatureVideo, 0);
  messenger::CallOptions options;
  options.camera = "synthetic:0";
  options.backCamera = "synthetic:1";
  messenger::applyCallOptions(options);
  const ui::DeviceProfile tablet = ui::Device::current().profile();
  EXPECT_EQ(tablet.idiom, ui::Idiom::Pad);
  EXPECT_EQ(tablet.frontCameraID, "synthetic:0");
  EXPECT_EQ(tablet.backCameraID, "synthetic:1");
  const int features = widgets::deviceFeaturesFor(tablet);
  EXPECT_NE(features & widgets::kFeatureVideo, 0);
  EXPECT_NE(features & widgets::kFeatureFrontCamera, 0);
  const std::optional<fnd::Array> cameras = defaults.array("VoxVideoCameras");
  ASSERT_TRUE(cameras);
  ASSERT_EQ(cameras->size(), 1u);
  EXPECT_EQ(cameras->at(0).asString() ? *cameras->at(0).asString() : "", "synthetic:1");
  ui::Device::current().setProfile(saved);
  if (savedCameras) {
    defaults.set("VoxVideoCameras", fnd::Value(*savedCameras));
  } else {
    defaults.remove("VoxVideoCameras");
  }
  defaults.synchronize();
}

// The launch starts the audio-session manager: ambient sound, and the
// session's interruptions posted for the calls.
TEST_F(Composition, TheLaunchHandsTheAudioSessionToTheCallLayer) {
  // Earlier launches of this process made it over a session reset since.
  calls::AudioSessionManager::resetSharedInstanceForTesting();
  run();
  auto& session = ui::AudioSession::shared();
  EXPECT_EQ(session.delegate(), &calls::AudioSessionManager::sharedInstance());
  EXPECT_EQ(session.category(), calls::kAudioSessionCategoryAmbient);
  int begun = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle h(center, center.addObserver(calls::kAudioSessionInterruptionBegin, nullptr,
                                                   [&](const fnd::Notification&) { ++begun; }));
  session.beginInterruptionForTesting();
  session.endInterruptionForTesting();
  EXPECT_EQ(begun, 1);
}

// The contact controller's seams reach the backend's pictures, the device's
// call features and the availability icons.
TEST_F(Composition, TheContactControllersSeamsAnswerFromTheProgram) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  const model::VLContactController::Seams seams = model::VLContactController::seams();
  ASSERT_TRUE(seams.displayImageForIdentity && seams.deviceFeatures && seams.iconNameForAvailability);
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  std::optional<fnd::Data> picture;
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    picture = seams.displayImageForIdentity(bob);
    return picture && !picture->empty();
  })) << "bob's picture from the display-image service";
  EXPECT_TRUE(ui::Image::decode(std::span<const uint8_t>(picture->data(), picture->size())));
  EXPECT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return model::VLContactController::sharedController()->identitySupportsInteraction(bob, model::kVLInteractionVoice);
  })) << "voice for bob";
  EXPECT_EQ(seams.iconNameForAvailability(1), "availability_indicator_available.png");
}

// The details button of bob's row pushes bob's details on the Contacts tab.
TEST_F(Composition, BobsDetailsButtonPushesHisDetails) {
  run();
  auto navigation = [] { return contacts::VLContactsNavigationController::sharedController(); };
  std::shared_ptr<contacts::VLContactTableViewCell> bobsRow;
  std::optional<ui::IndexPath> bobsPath;
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    if (!launch_->showingTabs() || !contacts::VLContactsNavigationController::exists()) return false;
    auto table = navigation()->contactsTableViewController()->tableView();
    for (const auto& cell : table->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
          row && row->identity() && row->identity()->rawID() == "bob") {
        bobsRow = row;
        bobsPath = table->indexPathForCell(*row);
      }
    return bobsRow != nullptr;
  }));
  ASSERT_TRUE(driver_->tapAccessory(*navigation()->contactsTableViewController()->tableView(), bobsPath->section,
                                    bobsPath->row));
  driver_->advance(0.5);
  auto details = std::dynamic_pointer_cast<contacts::VLContactDetailsViewController>(navigation()->topViewController());
  ASSERT_TRUE(details) << "the details are pushed on the Contacts tab";
  ASSERT_TRUE(details->currentContact());
  auto kim = details->currentContact()->KIMAccount();
  ASSERT_TRUE(kim);
  EXPECT_EQ(kim->rawID(), "bob");
  EXPECT_EQ(details->title(), "Details");
  EXPECT_EQ(details->sendIMRowIndex(), 0);
  EXPECT_EQ(details->callVoiceRowIndex(), 0) << "bob's client takes voice calls";
}

// The list's add button presents the add screen on a new contact; an IM
// account typed in and Done make erin a buddy in "Friends" on the service.
// A second add screen cancelled leaves no contact behind.
TEST_F(Composition, TheAddButtonAddsABuddyAndCancelLeavesNothing) {
  run();
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs() && contacts::VLContactsNavigationController::exists() &&
           said(messenger::kSaidSignedIn);
  }));
  auto navigation = contacts::VLContactsNavigationController::sharedController();
  auto list = navigation->contactsTableViewController();
  list->navigationItem()->leftBarButtonItem()->sendAction();
  auto adding = std::dynamic_pointer_cast<contacts::VLAddContactNavigationController>(navigation->modalViewController());
  ASSERT_TRUE(adding) << "the add screen is presented over the Contacts tab";
  auto details = adding->contactDetailsViewController();
  ASSERT_EQ(details->mode(), contacts::kVLContactDetailsModeAdd);
  ASSERT_TRUE(details->currentContact());
  EXPECT_EQ(details->title(), "Add Contact");

  // What the identity editor hands back for "erin".
  ASSERT_TRUE(details->createOrUpdateIdentity(nullptr, "VLIdentityKIM", "erin", "home"));
  ASSERT_TRUE(details->currentContact()->KIMAccount());
  messenger_->clearRequests();
  details->doneAdding();
  EXPECT_FALSE(navigation->modalViewController()) << "Done closes the add screen";
  auto added = [&] {
    for (const auto& request : messenger_->requests())
      if (request.decodedPath().find("/group/Friends/contact/") != std::string::npos &&
          request.decodedPath().find("erin") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return added();
  })) << "erin is added to Friends on the service";
  // The terminal shows the new contact's line.
  auto contactLine = [&]() -> std::string {
    std::lock_guard lock(linesMutex_);
    for (const std::string& line : lines_)
      if (line.rfind("contact changed: erin", 0) == 0) return line;
    return {};
  };
  // (Named once the store has her: it may come after the request.)
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return !contactLine().empty();
  })) << "the terminal shows erin's line";
  EXPECT_EQ(contactLine(), "contact changed: erin (messenger ID erin)");

  // Cancel: the new contact goes again.
  list->beginAddNewContact();
  adding = std::dynamic_pointer_cast<contacts::VLAddContactNavigationController>(navigation->modalViewController());
  ASSERT_TRUE(adding);
  auto fresh = adding->contactDetailsViewController()->currentContact();
  ASSERT_TRUE(fresh);
  auto stored = [&] {
    for (const auto& identity : model::VLContactController::sharedController()->contactIdentities())
      if (identity->isEqual(*fresh->identity())) return true;
    return false;
  };
  EXPECT_TRUE(stored()) << "the add screen's contact is in the store";
  adding->contactDetailsViewController()->navigationItem()->leftBarButtonItem()->sendAction();
  EXPECT_FALSE(navigation->modalViewController());
  EXPECT_FALSE(stored()) << "the cancelled contact is gone";
}

// Edit and Delete Contact on bob's details: the service takes bob out of
// every group he is in; his contact record stays.
// Deletes bob from his details screen and answers the groups the service was
// asked to take him out of ("" is every group); `stored` is what the store
// held for him when the screen read it.
class DeleteContact : public Composition {
 protected:
  std::set<std::string> deleteBob(bool waitForTheStore, std::set<std::string>& stored) {
    run();
    auto navigation = [] { return contacts::VLContactsNavigationController::sharedController(); };
    std::optional<ui::IndexPath> bobsPath;
    EXPECT_TRUE(waitFor([&] {
      driver_->advance(0.1);
      if (!launch_->showingTabs() || !contacts::VLContactsNavigationController::exists()) return false;
      auto table = navigation()->contactsTableViewController()->tableView();
      for (const auto& cell : table->visibleCells())
        if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
            row && row->identity() && row->identity()->rawID() == "bob")
          bobsPath = table->indexPathForCell(*row);
      return bobsPath.has_value();
    }));
    if (!bobsPath) return {};
    auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
    // The buddy list reaches the store behind the screen (written behind).
    if (waitForTheStore) {
      EXPECT_TRUE(waitFor([&] {
        advance(fnd::Ms(1000));
        return !model::VLContactController::sharedController()->messengerGroupNamesForIdentity(bob).empty();
      }));
    }
    stored = model::VLContactController::sharedController()->messengerGroupNamesForIdentity(bob);
    EXPECT_TRUE(driver_->tapAccessory(*navigation()->contactsTableViewController()->tableView(), bobsPath->section,
                                      bobsPath->row));
    driver_->advance(0.5);
    auto details = std::dynamic_pointer_cast<contacts::VLContactDetailsViewController>(navigation()->topViewController());
    if (!details) {
      ADD_FAILURE() << "no details screen";
      return {};
    }
    const model::VLIdentityPtr record = details->currentContact()->identity();
    details->beginEditing();
    driver_->advance(0.5);
    messenger_->clearRequests();
    details->deleteContact();
    EXPECT_TRUE(driver_->clickSheetButton("Delete"));
    auto removals = [&] {
      std::set<std::string> from;
      for (const auto& request : messenger_->requests()) {
        const std::string path = request.decodedPath();
        const std::string prefix = "/v1/group/";
        if (request.method == "DELETE" && path.rfind(prefix, 0) == 0 && path.find("/contact/") != std::string::npos &&
            path.find("bob") != std::string::npos)
          from.insert(path.substr(prefix.size(), path.find("/contact/") - prefix.size()));
      }
      return from;
    };
    waitFor([&] {
      advance(fnd::Ms(100));
      return !removals().empty();
    });
    bool kept = false;
    for (const auto& identity : model::VLContactController::sharedController()->contactIdentities())
      kept = kept || identity->isEqual(*record);
    EXPECT_TRUE(kept) << "the contact's record stays";
    return removals();
  }
};

TEST_F(DeleteContact, TakesBobOffEachOfTheServicesGroupsTheStoreHolds) {
  std::set<std::string> stored;
  const std::set<std::string> removed = deleteBob(true, stored);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(removed, stored) << "one removal per group";
}

// Right after sign-in, before the store has written the buddy list, bob is
// taken off every group at once: he does not come back with the next list.
TEST_F(DeleteContact, RightAfterSignInTakesBobOffEveryGroup) {
  std::set<std::string> stored;
  const std::set<std::string> removed = deleteBob(false, stored);
  ASSERT_TRUE(stored.empty()) << "the store already held the groups";
  EXPECT_EQ(removed, std::set<std::string>{""});
}

TEST_F(Composition, AFileAnswerGoesFromTheChatsThroughTheConnectorToTheService) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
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

// On the tablet the detail pane's navigation follows the conversation shown
// in it: back at the welcome page after bob wrote again, the service is sent
// a close-conversation for bob.
TEST_F(Composition, TheTabletsNavigationClosesTheConversationLeftAfterANewMessage) {
  messenger::useDevice(true);
  run();
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return launch_->showingTabs();
  }));
  auto svc = launch_->delegate()->splitViewController();
  ASSERT_TRUE(svc);
  auto detail = std::dynamic_pointer_cast<widgets::NavigationController>(svc->detail());
  ASSERT_TRUE(detail);
  ASSERT_TRUE(detail->closeChatObserver());
  // The welcome page is the pane's delegate and hands every show on to the
  // close-conversation observer the pane had.
  auto welcome = std::dynamic_pointer_cast<ipad::VLiPadWelcomeViewController>(detail->delegate());
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->formerNavigationDelegate(),
            std::static_pointer_cast<ui::NavigationControllerDelegate>(detail->closeChatObserver()));

  auto closes = [&] {
    size_t n = 0;
    for (const auto& request : requestsTo("POST", "/v1/messages"))
      n += request.queryValues("action") == std::vector<std::string>{"close-conv"};
    return n;
  };
  auto chats = messaging::VLChatController::sharedController();
  model::VLChatPtr bob;
  ASSERT_TRUE(waitFor([&] {
    for (const model::VLChatPtr& chat : chats->chats())
      if (auto remote = chat->remoteIdentityIM(); remote && remote->rawID() == "bob") bob = chat;
    return bob && bob->lastIncomingMessage();
  }));
  detail->pushViewController(std::make_shared<ConversationScreenStandIn>(bob), false);
  auto bobSays = [&](const char* text, const char* id) {
    messenger_->queueNotification("message", {{"sender", "bob"},
                                              {"network", "korvi"},
                                              {"receiver", "ann"},
                                              {"msg", text},
                                              {"msgContext", id},
                                              {"timeStamp", 1'900'000'000}});
  };
  // Left with nothing new: nothing is closed.
  detail->popToRootViewController(false);
  detail->pushViewController(std::make_shared<ConversationScreenStandIn>(bob), false);
  bobSays("Still there?", "m-close-1");
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(1000));
    return bob->lastIncomingMessage()->text() == "Still there?";
  }));
  EXPECT_EQ(closes(), 0u) << "the first leave had nothing new";
  detail->popToRootViewController(false);
  ASSERT_TRUE(waitFor([&] { return closes() == 1; }));
}

// The platform's life cycle reaches the delegate and the backend: inactive
// (the window without the focus) it polls as in the foreground; in the
// background nothing polls and the delegate has saved; back in the
// foreground the backend polls at once and the end-of-life check runs.
TEST_F(Composition, InactiveKeepsPollingTheBackgroundStopsItAndTheForegroundPollsAtOnce) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
  base::VLAppPreferences::sharedPreferences()->setLastRunDate(std::nullopt);

  // A window without the focus (behind another) is inactive, still in the
  // foreground: the poll goes on at the foreground schedule.
  driver_->setAppState(ui::ApplicationState::Inactive);
  EXPECT_TRUE(backend->pollSchedule().hasScheduledPoll());
  const size_t inactivePolls = requestsTo("GET", "/v1/notifications").size();
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(1000));
    return requestsTo("GET", "/v1/notifications").size() > inactivePolls;
  })) << "polls while inactive";
  EXPECT_TRUE(base::VLAppPreferences::sharedPreferences()->lastRunDate() == std::nullopt) << "no background save";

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

// The call layer is part of the program: the messenger's connection logs the
// SDK in with the signed-in user, and the contact screens' call action places
// a call whose screen takes the window until the call ends.
TEST_F(Composition, TheMessengersConnectionLogsTheCallLayerInAndTheContactScreensPlaceCalls) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  auto controller = calls::KMediaController::sharedController();
  ASSERT_NE(controller->nativeHandle(), nullptr) << "the SDK made at the messenger's connection";
  EXPECT_EQ(controller->delegate(), calls::VLMediaControllerDelegate::sharedDelegate());
  const fnd::Dict credentials = controller->loginCredentials();
  const fnd::Value& user = credentials.get("username");
  ASSERT_TRUE(user.asString());
  EXPECT_EQ(*user.asString(), "ann");

  const auto seams = contacts::VLContactsNavigationController::sharedSeams();
  ASSERT_TRUE(seams.makeVoiceCallFor);
  seams.makeVoiceCallFor("bob");
  ASSERT_TRUE(waitFor([&] { return said("call screen: calling bob"); }));
  auto call = calls::VLMediaControllerDelegate::sharedDelegate()->activeCall();
  ASSERT_TRUE(call);
  ASSERT_TRUE(launch_);
  EXPECT_TRUE(launch_->delegate()->seams().hasActiveCall());
  auto texts = [&] { return driver_->visibleTexts(); };
  auto showing = [&](const std::string& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  // The contact's name over the call's status, and the button that ends it.
  EXPECT_TRUE(waitFor([&] { return showing("Calling...") && showing("Bob Lee") && showing("End Call"); }))
      << driver_->dump();
  call->hangup();
  EXPECT_TRUE(waitFor([&] { return !showing("End Call"); })) << "the main view is back";

  // The manager's own errors are the window's alerts.
  calls::VLMediaControllerDelegate::sharedDelegate()->reportPstnDisabledError();
  const auto alerts = ui::AlertView::visibleAlerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back()->message(), "PSTN Calls not available");
  alerts.back()->dismissWithClickedButtonIndex(0, false);

  // "Call using…"'s paid call from an address-book number is the call
  // layer's phone call: placed, or refused by the manager with its alert.
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return calls::VLMediaControllerDelegate::sharedDelegate()->activeCall() == nullptr;
  })) << "the voice call is over";
  const auto book = model::VLConnectorAppleAB::seams();
  ASSERT_TRUE(book.makePstnCall);
  book.makePstnCall("15550100");
  EXPECT_TRUE(waitFor([&] {
    return said("call screen: calling 15550100") || !ui::AlertView::visibleAlerts().empty();
  }));
  if (auto phoneCall = calls::VLMediaControllerDelegate::sharedDelegate()->activeCall()) {
    EXPECT_EQ(phoneCall->callType(), calls::KMediaCall::kTypePhone);
    phoneCall->hangup();
  }
  for (const auto& alert : ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
}

}  // namespace
