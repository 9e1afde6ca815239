// The conversation screen: filling the area, sending, the network choice,
// the keyboard, the arrival sound, the current screen and text given early.
#include "chat/vl_chat_view_controller.h"

#include "chat/vl_chat_media_viewer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "camera_jpeg.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_file_transfers.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "toolkit/string_additions.h"
#include "ui/application.h"
#include "model/vl_contact.h"
#include "model/vl_instant_message_document.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui/alert_view.h"
#include "ui/keyboard.h"
#include "ui/navigation_controller.h"
#include "ui/renderer.h"
#include "source_tree.h"
#include "support/chat_screen_fixture.h"
#include "ui_fixture.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

TEST_F(ChatScreenTest, AnEmptyConversationOpensTheKeyboardOnce) {
  auto screen = show();
  EXPECT_FALSE(screen->inputBar()->textInput()->isFirstResponder());
  driver->advance(0.25);
  EXPECT_TRUE(screen->inputBar()->textInput()->isFirstResponder());
  EXPECT_EQ(screen->mode() & kVLChatViewModeOpenTextInput, 0);
  screen->shouldDismissKeyboard();
  EXPECT_FALSE(screen->inputBar()->textInput()->isFirstResponder());
  screen->viewDidAppear(false);
  driver->advance(0.5);
  EXPECT_FALSE(screen->inputBar()->textInput()->isFirstResponder());
  EXPECT_GE(reads, 1);
}

// The title's dot follows the connection as the contact list's rows do:
// presence the list took in while the connection was being made shows once
// it is made, and a lost connection greys it.
TEST_F(ChatScreenTest, TheTitlesDotFollowsTheConnection) {
  availabilityIcon = "availability_indicator_offline.png";
  auto screen = show(0);
  auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(screen->navigationItem()->titleView());
  ASSERT_TRUE(title);
  const auto shows = [&](const char* name) { return title->icon().data() == ui::Image::named(name).data(); };
  struct Step {
    const char* notification;
    const char* listed;
  };
  for (const Step& step : {Step{messaging::kConnectorIMKorviConnectedSuccessfully, "availability_indicator_available.png"},
                           Step{messaging::kConnectorIMKorviDisconnected, "availability_indicator_offline.png"},
                           Step{messaging::kConnectorIMKorviConnectedSuccessfully, "availability_indicator_busy.png"}}) {
    availabilityIcon = step.listed;
    fnd::NotificationCenter::defaultCenter().post(step.notification, nullptr, fnd::Dict{});
    driver->runUntilIdle();
    EXPECT_TRUE(shows(step.listed)) << step.notification << ": the title's dot is not " << step.listed;
  }
}

TEST_F(ChatScreenTest, TheTitleShowsTheFirstNameAfterTheAvailability) {
  contact->setDetails(fnd::Dict{{"vlci_displayName", "Bob Jones"}, {"vlci_firstName", "Bob"}});
  contact->setIdentities({bob, mobile});
  auto screen = show(0);
  auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(screen->navigationItem()->titleView());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->title(), "Bob");
  EXPECT_TRUE(title->icon());
  EXPECT_EQ(screen->title(), "bob");
  // A notification bar of another conversation pushes the area down.
  auto other = model::VLChat::chatAsIdentityToRemoteIdentity(me, model::VLContact::initWithIdentity(model::VLIdentityContact::init()));
  fnd::Dict info;
  info.set("count", int64_t{1});
  info.set("chat", fnd::Value(other));
  fnd::NotificationCenter::defaultCenter().post("VLChatUnreadMessageSummaryNotification", nullptr, info);
  driver->runUntilIdle();
  auto bar = screen->notificationBarController()->currentBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(screen->chatView()->frame().y(), bar->frame().maxY());
  EXPECT_EQ(screen->chatView()->frame().maxY(), screen->inputBar()->frame().y());
  // Its own conversation shows none.
  info.set("chat", fnd::Value(chat));
  info.set("count", int64_t{0});
  fnd::NotificationCenter::defaultCenter().post("VLChatUnreadMessageSummaryNotification", nullptr, info);
  driver->advance(1.1);
  EXPECT_FALSE(screen->notificationBarController()->currentBar());
  driver->runUntilIdle();
  EXPECT_EQ(screen->chatView()->frame().y(), 0);
}

TEST_F(ChatScreenTest, AMobileNumberOffersSMSAndATelephoneSenderSelectsIt) {
  auto screen = show();
  auto bar = screen->inputBar();
  EXPECT_EQ(bar->activeNetworks(), kVLChatNetworkKorvi | kVLChatNetworkSMS);
  EXPECT_EQ(bar->remoteNetwork(), kVLChatNetworkKorvi);
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkKorvi);
  EXPECT_TRUE(bar->alwaysShowSMSNetwork());
  chat->addInstantMessage(incoming("by text", mobile), false);
  screen->setupNetworkSelector();
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkSMS);
  // Choosing the network by hand is remembered by the conversation.
  screen->toggleSelectedNetwork();
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkKorvi);
  EXPECT_FALSE(chat->usingSMSMode());
  screen->smsButtonPressed();
  EXPECT_TRUE(chat->usingSMSMode());
  EXPECT_EQ(VLChatViewController::networkSpecifierToRemoteNetwork("jabber"), kVLChatNetworkJabber);
  EXPECT_EQ(VLChatViewController::networkSpecifierToRemoteNetwork("other"), 0u);
}

// The menu's call buttons show the conversation fully (the keyboard goes)
// and call the other side from the user's own identity in it.
TEST_F(ChatScreenTest, TheCallButtonsCallTheOtherSideFromTheOwnIdentity) {
  auto screen = show();
  driver->advance(0.25);
  ASSERT_TRUE(screen->inputBar()->textInput()->isFirstResponder());
  screen->voiceButtonPressed();
  EXPECT_FALSE(screen->inputBar()->textInput()->isFirstResponder());
  screen->videoButtonPressed();
  EXPECT_EQ(placedCalls, (std::vector<std::string>{"voice bob from me", "video bob from me"}));
}

TEST_F(ChatScreenTest, SendingTrimsAndSpacesAloneStay) {
  auto screen = show();
  driver->advance(0.25);
  driver->type("   ");
  driver->pressReturn();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(screen->inputBar()->text(), "   ");
  screen->inputBar()->setText("");
  driver->type("  hello\t");
  driver->pressReturn();
  EXPECT_EQ(sent, std::vector<std::string>{"im:hello"});
  EXPECT_EQ(screen->inputBar()->text(), "");
  ASSERT_TRUE(screen->chatView()->lastMessageEnvelope());
  EXPECT_TRUE(screen->chatView()->lastMessageEnvelope()->isSelf());
  // A failure report moves it into the failure envelope.
  fnd::Dict info;
  info.set("message", fnd::Value(chat->instantMessages().back()));
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLBackendIMKorviSendIMFailure, nullptr, info);
  ASSERT_TRUE(screen->chatView()->visibleMessageFailureEnvelope());
  EXPECT_EQ(screen->chatView()->visibleMessageFailureEnvelope()->failedMessages().size(), 1u);
}

TEST_F(ChatScreenTest, ABurstOfArrivalsPlaysOneSoundAndAPendingBuzzItsOwn) {
  auto screen = show();
  driver->advance(0.25);
  sounds.clear();
  for (int i = 0; i < 5; ++i) chat->addInstantMessage(incoming("hi " + std::to_string(i)));
  EXPECT_EQ(screen->chatView()->lastMessageEnvelope()->messageViews().size(), 5u);
  driver->runUntilIdle();
  EXPECT_EQ(sounds, std::vector<std::string>{"receive_message.aif"});
  chat->addInstantMessage(incoming("<ding>"));
  EXPECT_TRUE(chat->buzzPending());
  driver->runUntilIdle();
  EXPECT_EQ(sounds.back(), "buzz.aif");
  EXPECT_FALSE(chat->buzzPending());
}

TEST_F(ChatScreenTest, TheKeyboardLiftsTheBarAndTheArea) {
  auto screen = show();
  driver->advance(0.25);
  driver->advance(0.5);
  EXPECT_EQ(screen->movedUpAmount(), 216);
  const ui::Rect v = screen->view()->frame();
  EXPECT_EQ(screen->inputBar()->frame().maxY(), v.height() - 216);
  EXPECT_EQ(screen->chatView()->frame().height(), v.height() - screen->inputBar()->frame().height() - 216);
  screen->shouldDismissKeyboard();
  driver->advance(0.5);
  EXPECT_EQ(screen->movedUpAmount(), 0);
  EXPECT_EQ(screen->inputBar()->frame().maxY(), v.height());
}

TEST_F(ChatScreenTest, TextGivenBeforeTheViewLandsWhenItIsMade) {
  auto screen = VLChatViewController::initWithChatUsingMode(chat, 0, seams());
  screen->setText("C++ and +1 555");
  EXPECT_FALSE(screen->isViewLoaded());
  driver->runUntilIdle();  // nothing spins waiting for the view
  screen->view();
  EXPECT_EQ(screen->inputBar()->text(), "C++ and +1 555");
}

TEST_F(ChatScreenTest, OnlyTheScreenItselfClearsTheCurrentScreen) {
  auto first = VLChatViewController::initWithChatUsingMode(chat, 0, seams());
  EXPECT_EQ(VLChatViewController::currentController(), first);
  auto second = VLChatViewController::initWithChatUsingMode(
      model::VLChat::chatAsIdentityToRemoteIdentity(me, contact), 0, seams());
  first.reset();
  EXPECT_EQ(VLChatViewController::currentController(), second);
  second.reset();
  EXPECT_EQ(VLChatViewController::currentController(), nullptr);
}

TEST_F(ChatScreenTest, ACatchUpAfterAFailureAddsWhatArrivedMeanwhile) {
  chat->addInstantMessage(incoming("before"), false);
  auto screen = show();
  driver->advance(0.25);
  screen->addFailedMessage(chat->instantMessages().back());
  EXPECT_FALSE(screen->chatView()->lastMessage());
  // Another page held the conversation for a while.
  screen->setChatDelegate(false);
  chat->addInstantMessage(incoming("meanwhile"));
  screen->setChatDelegate(true);
  screen->updateChatViewForNewMessages(true);
  ASSERT_TRUE(screen->chatView()->lastMessageEnvelope());
  EXPECT_EQ(screen->chatView()->lastMessageEnvelope()->messageViews().back()->instantMessage()->text(), "meanwhile");
}

TEST_F(ChatScreenTest, TheUnsentTextSurvivesTheEndOfTheProgramUnchanged) {
  auto phoneOnly = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  phoneOnly->setIdentities({mobile});
  chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, phoneOnly);
  auto screen = show(0);
  screen->inputBar()->setText("C++ & 50% #1");
  fnd::NotificationCenter::defaultCenter().post(ui::kApplicationWillTerminateNotification);
  ASSERT_TRUE(stateURI);
  const std::string prefix = "xx-kmsgr:sendim?";
  ASSERT_EQ(stateURI->rfind(prefix, 0), 0u);
  const std::string query = stateURI->substr(prefix.size());
  const size_t amp = query.find("&m=");
  ASSERT_NE(amp, std::string::npos);
  EXPECT_EQ(toolkit::stringByURLDecoding(query.substr(0, amp)), "+14155550100");
  EXPECT_EQ(toolkit::stringByURLDecoding(query.substr(amp + 3)), "C++ & 50% #1");
}

TEST_F(ChatScreenTest, AnotherUsersSignInPopsTheScreen) {
  auto screen = show(0);
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLCredentialManagerLoginSuccess);
  EXPECT_EQ(nav->topViewController(), screen);  // the same user again
  signedIn = "someone_else";
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLCredentialManagerLoginSuccess);
  EXPECT_NE(nav->topViewController(), screen);
}

TEST_F(ChatScreenTest, AddSMSRefusesWhatIsNotANumberAndKeepsTheFormOpen) {
  contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  contact->setIdentities({bob});  // no mobile number yet
  chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, contact);
  auto screen = show(0);
  auto bar = screen->inputBar();
  EXPECT_EQ(bar->activeNetworks(), kVLChatNetworkKorvi);
  driver->tap(*bar->networkButton());  // offered anyway: asks for a number
  driver->runUntilIdle();
  auto formNav = std::dynamic_pointer_cast<ui::NavigationController>(screen->modalViewController());
  ASSERT_TRUE(formNav);
  auto form = std::dynamic_pointer_cast<widgets::VLStringFormViewController>(formNav->topViewController());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->title(), "Add SMS");
  for (const char* wrong : {"call me", ""}) {
    screen->stringFormSaveValue(*form, wrong);
    ASSERT_TRUE(driver->alert()) << wrong;
    EXPECT_EQ(driver->alert()->title(), "Invalid SMS Number");
    driver->clickAlertButton(0);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(screen->modalViewController(), formNav);
    EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkKorvi);
  }
  online = false;  // the application tells the user; nothing happens here
  screen->stringFormSaveValue(*form, "4155550123");
  EXPECT_TRUE(added.empty());
  online = true;
  screen->stringFormSaveValue(*form, "4155550123");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityTelephone>(added[0])->isMobile());
  EXPECT_EQ(bar->activeNetworks(), kVLChatNetworkKorvi | kVLChatNetworkSMS);
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkSMS);
  driver->advance(0.5);
  EXPECT_FALSE(screen->modalViewController());
}

TEST_F(ChatScreenTest, AFileOfferIsAskedAndAnsweredOrLeftOpenOnDisconnection) {
  contact->setDetails(fnd::Dict{{"vlci_displayName", "Bob Jones"}});
  contact->setIdentities({bob, mobile});
  auto screen = show(0);
  driver->advance(0.25);
  auto offer = [&](const std::string& name) {
    auto doc = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 2048, bob, me,
                                                                                                 false);
    transfers.push_back(doc);
    chat->addFileTransferInvite(doc);
    return doc;
  };
  auto photo = offer("photo.png");
  auto alert = driver->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Incoming File Transfer");
  EXPECT_EQ(alert->message().rfind("Bob Jones would like to send you photo.png (", 0), 0u) << alert->message();
  EXPECT_EQ(photo->alertView(), alert);
  // The same offer met again (the pass over new messages) is not asked twice.
  chat->addFileTransferInvite(photo);
  EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
  driver->clickAlertButton("Accept");
  EXPECT_EQ(responses, std::vector<std::string>{"accept photo.png"});
  EXPECT_FALSE(photo->alertView());
  EXPECT_TRUE(photo->ignoreEcho());
  // Nor once answered, nor once its transfer is under way.
  chat->addFileTransferInvite(photo);
  EXPECT_FALSE(driver->alert());
  auto fetched = offer("fetched.png");
  driver->clickAlertButton(0);
  responses.pop_back();
  fetched->setIgnoreEcho(false);
  fetched->setStatus(model::VLInstantMessageDocument::kStatusInTransfer);
  chat->addFileTransferInvite(fetched);
  EXPECT_FALSE(driver->alert());

  offer("notes.txt");
  driver->clickAlertButton("Decline");
  EXPECT_EQ(responses.back(), "decline notes.txt");

  // A disconnection closes the question without declining.
  offer("movie.mov");
  ASSERT_TRUE(driver->alert());
  fnd::NotificationCenter::defaultCenter().post(messaging::kConnectorIMKorviDisconnected);
  driver->advance(0.5);
  EXPECT_FALSE(driver->alert());
  EXPECT_EQ(responses.size(), 2u);

  // An answer for a transfer that is gone is dropped.
  offer("gone.pdf");
  transfers.clear();
  driver->clickAlertButton("Accept");
  EXPECT_EQ(responses.size(), 2u);
}

// A burst of offers is asked one at a time, in the order they came: one alert
// on the screen, the next asked once the one before is answered; an offer
// met again while it waits is asked once, and one answered elsewhere while
// it waits is not asked. A disconnection closes the question and asks none.
TEST_F(ChatScreenTest, ABurstOfOffersIsAskedOneAtATime) {
  show(0);
  driver->advance(0.25);
  std::vector<model::VLInstantMessageDocumentPtr> offers;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) {
    auto doc = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 2048, bob, me, false);
    doc->setStatus(model::VLInstantMessageDocument::kStatusOffered);
    transfers.push_back(doc);
    offers.push_back(doc);
    chat->addFileTransferInvite(doc);
  }
  chat->addFileTransferInvite(offers[1]);  // met again by the pass over new messages
  const auto asked = [&]() -> std::string {
    const auto shown = ui::AlertView::visibleAlerts();
    if (shown.size() != 1) return std::to_string(shown.size()) + " alerts";
    const std::string& message = shown[0]->message();
    return message.substr(message.find(".jpg") - 1, 5);
  };
  EXPECT_EQ(asked(), "1.jpg");
  driver->clickAlertButton("Accept");
  EXPECT_EQ(asked(), "2.jpg");
  offers[2]->setStatus(model::VLInstantMessageDocument::kStatusDeclined);  // answered elsewhere meanwhile
  driver->clickAlertButton("Decline");
  EXPECT_EQ(asked(), "4.jpg");
  fnd::NotificationCenter::defaultCenter().post(messaging::kConnectorIMKorviDisconnected);
  driver->advance(0.5);
  EXPECT_EQ(asked(), "0 alerts");
  EXPECT_EQ(responses, (std::vector<std::string>{"accept 1.jpg", "decline 2.jpg"}));
  // Asked again, the one left waiting waits for that question.
  chat->addFileTransferInvite(offers[3]);
  chat->addFileTransferInvite(offers[4]);
  EXPECT_EQ(asked(), "4.jpg");
  driver->clickAlertButton("Accept");
  EXPECT_EQ(asked(), "5.jpg");
  driver->clickAlertButton("Accept");
  EXPECT_EQ(asked(), "0 alerts");
  EXPECT_EQ(responses, (std::vector<std::string>{"accept 1.jpg", "decline 2.jpg", "accept 4.jpg", "accept 5.jpg"}));
}

// An offer kept from an earlier run comes back read, no question of this run
// asking about it: opening its conversation asks about it, and about nothing
// answered or under way.
TEST_F(ChatScreenTest, AnOfferStillWaitingAsksWhenItsConversationOpensReadOrNot) {
  using Document = model::VLInstantMessageDocument;
  for (const auto& [name, status] : {std::pair{"kept.png", Document::kStatusOffered},
                                     std::pair{"accepted.png", Document::kStatusAccepted},
                                     std::pair{"received.png", Document::kStatusComplete},
                                     std::pair{"declined.png", Document::kStatusDeclined}}) {
    auto doc = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 2048, bob, me, false);
    doc->setStatus(status);
    transfers.push_back(doc);
    chat->addInstantMessage(doc, false);
  }
  chat->setNumberOfUnreadMessages(0);
  show(0);
  driver->advance(0.25);
  ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(driver->alert()->title(), "Incoming File Transfer");
  EXPECT_NE(driver->alert()->message().find("kept.png"), std::string::npos) << driver->alert()->message();
  driver->clickAlertButton("Accept");
  EXPECT_EQ(responses, std::vector<std::string>{"accept kept.png"});
}

// A first message that came before the buddy list was applied made the
// conversation with the bare account; the offer's question names the sender as
// the contacts know him when it is asked, and the account when they know nothing.
TEST_F(ChatScreenTest, AFileOfferNamesTheSenderAsTheContactsKnowHimNow) {
  const model::VLContactPtr madeWith = contact;  // no name: shown as "bob"
  auto named = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  named->setDetails(fnd::Dict{{"vlci_firstName", "Bob"}, {"vlci_lastName", "Lee"}});
  named->setIdentities({bob, mobile});
  struct Case {
    model::VLContactPtr known;
    const char* shown;
  };
  const Case cases[] = {{named, "Bob Lee would like to send you photo.png ("},
                        {nullptr, "bob would like to send you photo.png ("}};
  auto screen = show(0);
  driver->advance(0.25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    contact = c.known;
    auto photo = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("photo.png", 2048,
                                                                                                  bob, me, false);
    transfers.push_back(photo);
    chat->addFileTransferInvite(photo);
    ASSERT_TRUE(driver->alert());
    EXPECT_EQ(driver->alert()->message().rfind(c.shown, 0), 0u) << driver->alert()->message();
    EXPECT_EQ(chat->participants(), std::vector<model::VLContactPtr>{madeWith});
    driver->clickAlertButton("Decline");
  }
}

// The bar over the screen for another conversation, made with the bare
// account before the buddy list was applied: it names the sender as the
// contacts know him when the message comes, and the account when they know
// nothing.
TEST_F(ChatScreenTest, TheNotificationBarNamesTheSenderAsTheContactsKnowHimNow) {
  const auto ann = model::VLIdentityKIM::identityWithIdentifier("ann");
  auto madeWith = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  madeWith->setIdentities({ann});  // no name: shown as "ann"
  auto other = model::VLChat::chatAsIdentityToRemoteIdentity(me, madeWith);
  auto named = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  named->setDetails(fnd::Dict{{"vlci_firstName", "Ann"}, {"vlci_lastName", "Lee"}});
  named->setIdentities({ann});
  struct Case {
    model::VLContactPtr known;
    const char* shown;
  };
  const Case cases[] = {{named, " New message from Ann Lee"}, {nullptr, " New message from ann"}};
  auto screen = show(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    contact = c.known;
    fnd::Dict info;
    info.set("count", int64_t{1});
    info.set("chat", fnd::Value(other));
    fnd::NotificationCenter::defaultCenter().post("VLChatUnreadMessageSummaryNotification", nullptr, info);
    auto bar = screen->notificationBarController()->currentBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->messageString(), c.shown);
    EXPECT_EQ(other->participants(), std::vector<model::VLContactPtr>{madeWith});
  }
}

TEST_F(ChatScreenTest, ATappedPhotoOpensTheViewerAndADocumentItsPreview) {
  auto screen = show(0);
  driver->advance(0.25);
  auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("photo.png", 10, bob, me,
                                                                                              false);
  screen->displayDocumentForMessageFromPoint(photo, {20, 15});
  EXPECT_EQ(nav->topViewController(), screen);  // not received: no picture is coming, nothing
  photo->setImage(ui::Image::named("default_display_image.png"));
  EXPECT_EQ(nav->topViewController(), screen);  // that tap was not kept
  screen->displayDocumentForMessageFromPoint(photo, {20, 15});
  auto viewer = std::dynamic_pointer_cast<VLChatMediaPlayerViewController>(nav->topViewController());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->title(), "photo.png");
  EXPECT_TRUE(viewer->shouldAllowSaving());
  nav->popViewController(false);
  auto doc = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 10, bob, me,
                                                                                               false);
  screen->displayDocumentForMessageFromPoint(doc, {20, 15});
  EXPECT_EQ(nav->topViewController(), screen);  // not received yet: no path
  doc->setPath("/tmp/a.pdf");
  screen->displayDocumentForMessageFromPoint(doc, {20, 15});
  EXPECT_TRUE(std::dynamic_pointer_cast<VLChatDocViewController>(nav->topViewController()));
}

// A phone's portrait photo received with any of the eight EXIF
// orientations opens, tapped, in the viewer drawn upright: red above blue,
// taller than wide, in the window's pixels.
TEST_F(ChatScreenTest, AReceivedCameraPhotoIsDrawnUprightInTheViewer) {
  const auto folder = fnd::Paths::tmp() / "chat-camera-photos";
  ui::testing::writePortraitCameraPhotos(folder);
  auto screen = show(0);
  driver->advance(0.25);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const auto file = ui::testing::portraitCameraFile(folder, orientation);
    auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
        file.filename().string(), uint32_t(std::filesystem::file_size(file)), bob, me, false);
    photo->setPath(file.string());
    messaging::VLBackendFileTransfers::loadPhotoFromPath(photo, file);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !photo->isDecoding(); }, fnd::Ms(60000)));
    ASSERT_TRUE(photo->image());
    screen->displayDocumentForMessageFromPoint(photo, {20, 15});
    auto viewer = std::dynamic_pointer_cast<VLChatMediaPlayerViewController>(nav->topViewController());
    ASSERT_TRUE(viewer);
    driver->advance(1);
    const ui::Image drawn = ui::Renderer::render(*window);
    ui::testing::expectRedAboveBlue(drawn, ui::Rect(0, 0, drawn.pixelWidth(), drawn.pixelHeight()), true);
    nav->popViewController(false);
    driver->advance(0.5);
  }
  std::filesystem::remove_all(folder);
}

// One tap on a received photo whose picture is still being decoded is kept:
// the viewer opens when the picture comes, or an alert says the photo cannot
// be shown; a later tap on another photo replaces it, and a screen covered
// meanwhile opens nothing.
TEST_F(ChatScreenTest, ATapOnAPhotoBeingDecodedOpensTheViewerWhenThePictureComes) {
  enum class Then { Picture, Refusal, OtherPhotoTapped, ScreenCovered };
  struct Case {
    const char* name;
    Then then;
    bool viewer;  // the viewer of the tapped photo opens
    bool alert;   // "Photo Unavailable"
  };
  const Case cases[] = {
      {"the picture comes", Then::Picture, true, false},
      {"the decoder refuses it", Then::Refusal, false, true},
      {"another photo tapped meanwhile", Then::OtherPhotoTapped, false, false},
      {"the screen covered meanwhile", Then::ScreenCovered, false, false},
  };
  auto screen = show(0);
  driver->advance(0.25);
  const ui::Image picture = ui::Image::named("default_display_image.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = [&](const char* name) {
      auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 10, bob, me,
                                                                                                  false);
      photo->beginDecoding();
      return photo;
    };
    auto photo = received("photo.png");
    screen->displayDocumentForMessageFromPoint(photo, {20, 15});
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_FALSE(driver->alert());
    auto other = received("other.png");
    switch (c.then) {
      case Then::Picture:
        photo->setImage(picture);
        break;
      case Then::Refusal:
        photo->refusePicture();
        break;
      case Then::OtherPhotoTapped:
        screen->displayDocumentForMessageFromPoint(other, {20, 15});
        photo->setImage(picture);
        break;
      case Then::ScreenCovered:
        nav->pushViewController(std::make_shared<ui::ViewController>(), false);
        photo->setImage(picture);
        break;
    }
    auto viewer = std::dynamic_pointer_cast<VLChatMediaPlayerViewController>(nav->topViewController());
    EXPECT_EQ(viewer && viewer->title() == "photo.png", c.viewer);
    if (viewer) {
      EXPECT_EQ(viewer->displayedImage().bitmapId(), picture.bitmapId());
    }
    EXPECT_EQ(driver->alert() && driver->alert()->title() == "Photo Unavailable", c.alert);
    if (driver->alert()) driver->clickAlertButton(0);
    if (c.then == Then::OtherPhotoTapped) {
      other->setImage(picture);  // the tap kept is the last one
      viewer = std::dynamic_pointer_cast<VLChatMediaPlayerViewController>(nav->topViewController());
      EXPECT_TRUE(viewer && viewer->title() == "other.png");
    }
    // Each tap is kept once: a picture set again opens nothing more.
    const size_t depth = nav->viewControllers().size();
    photo->setImage(picture);
    other->setImage(picture);
    EXPECT_EQ(nav->viewControllers().size(), depth);
    nav->popToViewController(screen, false);
    // A refused photo tapped again says so at once.
    if (c.then == Then::Refusal) {
      photo->refusePicture();
      screen->displayDocumentForMessageFromPoint(photo, {20, 15});
      ASSERT_TRUE(driver->alert());
      EXPECT_EQ(driver->alert()->title(), "Photo Unavailable");
      driver->clickAlertButton(0);
    }
  }
}

TEST_F(ChatScreenTest, TheScreenAsAPersonSeesIt) {
  contact->setDetails(fnd::Dict{{"vlci_displayName", "Bob Jones"}, {"vlci_firstName", "Bob"}});
  contact->setIdentities({bob, mobile});
  auto first = incoming("Hi there! Good to see you online.");
  first->setDate(fnd::Date{1000});
  chat->addInstantMessage(first, false);
  auto screen = show(0);
  driver->advance(0.25);
  // Read out as one summary of the conversation.
  EXPECT_EQ(screen->view()->accessibilityLabel(), "Conversation with " + screen->title());
  EXPECT_TRUE(screen->view()->accessibilityTraits() & ui::kAccessibilityTraitSummaryElement);
  screen->inputBar()->setText("Sounds good");
  driver->advance(5);  // the pull-down menu has gone up again
  EXPECT_FALSE(screen->isCommOptionsVisible());
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("conversation_screen.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/conversation_screen.png")));
}

}  // namespace
}  // namespace chat
