// A conversation screen on a navigation controller in a phone window, with
// recording seams: what it sends, plays, stores and asks.
#pragma once

#include <gtest/gtest.h>

#include "chat/vl_chat_view_controller.h"
#include "ui/action_sheet.h"
#include "ui/alert_view.h"
#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message_document.h"
#include "ui/navigation_controller.h"
#include "ui_fixture.h"

namespace chat::testing {

// Builds one conversation between the user and a contact, and swaps everything the screen would do
// outside itself for lambdas over this object's members. A test first sets the members that hold
// answers, such as buddy, online or horizontal, then calls show(), drives the screen and reads the
// members that hold recordings. The lambdas read the answers at the moment they are called, so an
// answer changed after show() takes effect at the screen's next question. They hold a bare this,
// so the screen must not call them once the fixture is gone.
class ChatScreenTest : public ui::testing::UiFixture {
 protected:
  // The member initialisers have already run here, so me, bob and mobile exist although they are
  // declared further down. The chat comes last because it is built on the contact, which by then
  // has both its identities.
  ChatScreenTest() {
    mobile->setLabel(model::kVLIdentityLabelMobile);
    contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({bob, mobile});
    chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, contact);
  }
  VLChatScreenSeams seams() {
    VLChatScreenSeams s;
    // Does the work of a real send as well as recording it: the text is logged with its network,
    // so "hi" over SMS becomes "sms:hi", then a local message joins the chat and the chat's
    // delegate is told. Without that last part the screen would never hear of its own message. The
    // message runs from me to bob whichever chat is passed.
    s.sendMessage = [this](const std::string& text, const model::VLChatPtr& c, bool sms) {
      sent.push_back((sms ? "sms:" : "im:") + text);
      auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, me, bob, true);
      c->addInstantMessage(m, false);
      if (auto d = c->delegate()) d->chatDidAddMessage(*c, m);
    };
    s.markRead = [this](const model::VLChatPtr&) { ++reads; };
    s.playSound = [this](std::string_view sound) { sounds.emplace_back(sound); };
    // Ignores the identity it is asked about, so a stranger's identity also resolves to the
    // fixture's one contact.
    s.coalescedContact = [this](const model::VLIdentityPtr&) { return contact; };
    s.isBuddy = [this](const model::VLIdentityPtr&) { return buddy; };
    s.signedInUserName = [this] { return signedIn; };
    // An empty URI from the screen overwrites the stored one, so an empty stateURI means either
    // that nothing was stored or that the state was cleared.
    s.storeApplicationStateURI = [this](std::optional<std::string> uri) { stateURI = std::move(uri); };
    s.isNetworkAvailable = [this] { return online; };
    s.availabilityIcon = [this](const model::VLIdentityPtr&) { return availabilityIcon; };
    s.fileTransfers = [this] { return transfers; };
    s.sendResponse = [this](bool accept, const model::VLInstantMessageDocumentPtr& d) {
      responses.push_back((accept ? "accept " : "decline ") + d->name());
    };
    s.addIdentity = [this](const model::VLIdentityPtr& number, const model::VLIdentityPtr&) { added.push_back(number); };
    s.supportsFileTransfer = [this](const model::VLIdentityPtr&) { return takesFiles; };
    // Fills two vectors in step: the size at an index in photos belongs to the picture at the same
    // index in sentPictures.
    s.sendPhoto = [this](const ui::Image& image, const model::VLChatPtr&) {
      photos.push_back(image.size());
      sentPictures.push_back(image);
    };
    s.sendMovie = [this](const std::string& path, const model::VLChatPtr&) { movies.push_back(path); };
    s.swipeableChats = [this] { return swipeOrder; };
    s.switchToChat = [this](const model::VLChatPtr& to, const model::VLChatPtr&) { switchedTo.push_back(to); };
    s.allowHorizontalKeyboard = [this] { return horizontal; };
    s.setAllowChatLandscape = [this](bool allow) { allowLandscape = allow; };
    // Calling an empty std::function throws, so a test that sets no makeMenu gets a null menu
    // instead.
    s.makeCommOptions = [this](VLChatViewController& screen, const model::VLIdentityPtr& identity) {
      return makeMenu ? makeMenu(screen, identity) : nullptr;
    };
    s.deleteAllMessages = [this](const model::VLChatPtr&) { ++deletions; };
    s.ignoreUser = [this](const model::VLIdentityPtr& identity) { ignored.push_back(identity->rawID()); };
    // The report is recorded before the answer is given, so spamReports also holds the ones that
    // spamReportGoesOut = false makes fail.
    s.reportSpam = [this](const model::VLIdentityPtr& spammer, const model::VLIdentityPtr&,
                          const std::vector<model::VLInstantMessagePtr>&) {
      spamReports.push_back(spammer->rawID());
      return spamReportGoesOut;
    };
    // Accept, deny, block and remove share requestLog, which lets a test check their order as well
    // as their content.
    s.acceptAuthorization = [this](const model::VLIdentityPtr& r, const model::VLIdentityPtr& own) {
      requestLog.push_back("accept " + r->rawID() + " as " + own->rawID());
    };
    s.denyAuthorization = [this](const model::VLIdentityPtr& r, const model::VLIdentityPtr& own) {
      requestLog.push_back("deny " + r->rawID() + " as " + own->rawID());
    };
    s.blockUser = [this](const model::VLIdentityPtr& r) { requestLog.push_back("block " + r->rawID()); };
    s.hasContact = [this](const model::VLIdentityPtr&) { return knownContact; };
    s.createContact = [this](const model::VLIdentityPtr& identity, const fnd::Dict& info) {
      createdContacts.push_back({identity->rawID(), info});
    };
    s.messengerGroupNames = [this] { return groupNames; };
    s.addBuddy = [this](const model::VLIdentityPtr& b, const model::VLIdentityPtr&, const std::string& group,
                        const fnd::Dict& info) { addedBuddies.push_back({b->rawID() + " to " + group, info}); };
    // The identity may be null here, and the log then reads "remove nobody".
    s.removeAuthorizationMessage = [this](const model::VLIdentityPtr& identity) {
      requestLog.push_back("remove " + (identity ? identity->rawID() : std::string("nobody")));
    };
    s.showContactDetails = [this](const model::VLContactPtr& c, const std::shared_ptr<ui::View>& sender) {
      contactScreens.push_back({"details", c, sender});
    };
    s.showAddContact = [this](const model::VLContactPtr& c, const std::shared_ptr<ui::View>& sender) {
      contactScreens.push_back({"add", c, sender});
    };
    s.reportAbuseSeams = [] { return VLReportAbuseSeams{}; };  // the form sends nothing
    s.shakeToBuzz = [this] { return shakeOn; };
    s.lastBuzzDate = [this] { return lastBuzz; };
    s.setLastBuzzDate = [this](fnd::Date date) { lastBuzz = date; };
    // A call without a local number is logged with a dash, as in "voice +14155550100 from -".
    s.placeCall = [this](const std::string& remote, const std::optional<std::string>& local, bool video) {
      placedCalls.push_back((video ? "video " : "voice ") + remote + " from " + local.value_or("-"));
    };
    return s;
  }
  // Puts a plain controller at the root and pushes the conversation over it, so there is a screen
  // to go back to. The push is not animated and pending work is run to idle, so the caller gets a
  // screen that has settled. A second call builds a new stack and replaces nav.
  std::shared_ptr<VLChatViewController> show(int32_t mode = kVLChatViewModeOpenTextInput) {
    auto screen = VLChatViewController::initWithChatUsingMode(chat, mode, seams());
    nav = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    nav->pushViewController(screen, false);
    driver->runUntilIdle();
    return screen;
  }
  // Only makes the message, from bob unless another sender is given. It does not reach the chat
  // until the test adds it.
  model::VLInstantMessagePtr incoming(const std::string& text, model::VLIdentityPtr from = nullptr) {
    auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, from ? from : bob, me, false);
    return m;
  }
  // Sheets and alerts are dismissed through static calls because they do not belong to this
  // fixture, and one left up could still be there for the next test. The window drops its root
  // here, before the members are destroyed.
  ~ChatScreenTest() override {
    ui::ActionSheet::dismissAllForTesting();
    ui::AlertView::dismissAllForTesting();
    window->setRootViewController(nullptr);
  }

  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  model::VLIdentityPtr bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  std::shared_ptr<model::VLIdentityTelephone> mobile = model::VLIdentityTelephone::identityWithIdentifier("+14155550100");
  model::VLContactPtr contact;
  model::VLChatPtr chat;
  std::shared_ptr<ui::NavigationController> nav;
  bool buddy = true;
  std::string signedIn = "me";
  std::optional<std::string> stateURI;
  bool online = true;
  // The dot the contact list has for the conversation's partner.
  std::string availabilityIcon = "availability_indicator_available.png";
  std::vector<model::VLIdentityPtr> added;
  std::vector<model::VLInstantMessageDocumentPtr> transfers;
  std::vector<std::string> responses;
  std::vector<std::string> sent;
  std::vector<std::string> sounds;
  int reads = 0;
  bool takesFiles = true;
  std::vector<ui::Size> photos;
  std::vector<ui::Image> sentPictures;  // the photos sent, as sent
  std::vector<std::string> movies;
  std::vector<model::VLChatPtr> swipeOrder;
  std::vector<model::VLChatPtr> switchedTo;
  bool horizontal = true;
  // Stays empty until the screen first sets it, so a test can tell "never asked" from "asked for
  // false".
  std::optional<bool> allowLandscape;
  std::function<std::shared_ptr<ui::ViewController>(VLChatViewController&, const model::VLIdentityPtr&)> makeMenu;
  int deletions = 0;
  std::vector<std::string> placedCalls;
  std::vector<std::string> ignored;
  std::vector<std::string> spamReports;
  bool spamReportGoesOut = true;
  std::vector<std::string> requestLog;
  bool knownContact = false;
  bool shakeOn = true;
  // One seam reads this and another writes it, so a date the screen stores for one buzz is what it
  // gets back when it checks before the next.
  std::optional<fnd::Date> lastBuzz;
  std::set<std::string> groupNames;
  std::vector<std::pair<std::string, fnd::Dict>> createdContacts;
  std::vector<std::pair<std::string, fnd::Dict>> addedBuddies;
  struct ContactScreen {
    std::string which;
    model::VLContactPtr contact;
    // Shared ownership keeps the view alive for the checks even if the screen has dropped it.
    std::shared_ptr<ui::View> sender;
  };
  std::vector<ContactScreen> contactScreens;
};

}  // namespace chat::testing
