#include "core.h"

#include "calls_wiring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "ab/address_book.h"
#include "base/app_preferences.h"
#include "base/session_logger.h"
#include "base/server_hosts.h"
#include "fnd/bundle.h"
#include "fnd/http.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/alert_presenter.h"
#include "messaging/config.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_wiring.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_sound_set.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_import_operation.h"
#include "model/vl_contact_info.h"
#include "model/vl_contact_self.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message.h"
#include "model/vl_instant_message_document.h"
#include "settings/vl_settings_choosers.h"
#include "shell/app_delegate.h"
#include "ui/alert_view.h"
#include "wiring.h"

namespace messenger {

namespace {

// An alert shows in the window (and so in its pictures) and is written to
// the terminal.
class WindowAlerts : public messaging::AlertPresenter {
 public:
  explicit WindowAlerts(MessengerCore::Say say) : say_(std::move(say)) {}
  void presentAlert(const messaging::Alert& alert) override {
    std::string line = "alert: " + alert.title;
    if (!alert.message.empty()) line += ": " + alert.message;
    say_(line);
    // The first button cancels; any further ones stand beside it.
    std::optional<std::string> cancel;
    std::vector<std::string> others;
    for (const std::string& button : alert.buttons) {
      if (!cancel) cancel = button;
      else others.push_back(button);
    }
    ui::AlertView::create(alert.title, alert.message, {}, cancel.value_or("OK"), std::move(others))->show();
  }

 private:
  MessengerCore::Say say_;
};

std::string availabilityName(int32_t availability) {
  switch (availability) {
    case 1:
      return "available";
    case 2:
      return "idle";
    case 3:
      return "busy";
    case 4:
      return "reachable by SMS";
    case 6:
      return "invisible";
    case 0:
      return "unknown";
    default:
      return "offline";
  }
}

std::string labelsOf(const fnd::Value& labels) {
  std::string text;
  if (const fnd::Array* list = labels.asArray()) {
    for (const fnd::Value& label : *list) {
      if (!text.empty()) text += ", ";
      text += label.toString();
    }
  }
  return text;
}

}  // namespace

MessengerCore::MessengerCore(CoreSettings settings, Say say) : settings_(std::move(settings)), say_(std::move(say)) {
  if (!settings_.messengerHost.empty()) {
    fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, settings_.messengerHost);
    // Problem reports go to the same host.
    fnd::Bundle::setLocalized("URLs", messaging::config()->problemReportUploadAddress,
                              "http://" + settings_.messengerHost + "/upload");
  }
  if (!settings_.contentHost.empty()) {
    // The legal pages keep their paths on the content host.
    for (const char* page : settings::kVLLegalPageAddresses) {
      const std::string address = page;
      const size_t path = address.find('/', address.find("//") + 2);
      fnd::Bundle::setLocalized("URLs", address, "http://" + settings_.contentHost + address.substr(path));
    }
  }
  if (!settings_.loginHost.empty())
    fnd::Bundle::setLocalized("URLs", base::hosts::kLoginProduction, settings_.loginHost);
  if (!settings_.relayHost.empty())
    fnd::Bundle::setLocalized("URLs", messaging::config()->fileTransferRelayHost, settings_.relayHost);
  if (!settings_.displayImageHost.empty())
    fnd::Bundle::setLocalized("URLs", messaging::config()->displayImageHost, settings_.displayImageHost);
  if (!settings_.caFile.empty()) fnd::Http::setCAFile(settings_.caFile);
  if (!settings_.callHost.empty()) pointCallServicesAt(settings_.callHost);
  applyCallOptions(settings_.calls);
  if (!settings_.addressBook.empty())
    fnd::UserDefaults::standard().set(ab::kAddressBookPathSetting, settings_.addressBook);
  messaging::setAlertPresenter(std::make_shared<WindowAlerts>(say_));
  messaging::VLCredentialManagerKorvi::installUserNameSource();
  // A session saved against another messenger host than the one given now
  // (the doubles of an earlier run) cannot be resumed here: the stored
  // sign-in logs in afresh instead, and the user's data stays.
  if (!settings_.messengerHost.empty()) {
    auto preferences = base::VLAppPreferences::sharedPreferences();
    if (auto info = preferences->sessionInfo(); info && info->get("srv").toString() != settings_.messengerHost)
      preferences->setSessionInfo(std::nullopt);
  }
  messaging::registerMessengerConnectors();

  makePushClient();
  // The backend outlives the core: its seam holds the client weakly, and
  // registers nothing once the core has stopped.
  installProgramSeams(say_, [alive = std::weak_ptr<int>(alive_), push = std::weak_ptr<pushsvc::PushClient>(push_)] {
    auto client = push.lock();
    if (client && !alive.expired()) client->registerForRemoteNotifications();
  });
  // The device address book takes its place among the sources (its file is
  // the "AddressBookPath" setting), its ordering backs the sort setting, and
  // the imports wait for the launch.
  model::VLConnectorAppleAB::registerConnectorClass();
  model::VLConnectorAppleAB::installAddressBookOrderings();
  model::installContactImports();
  // The contact controller collects its sources (the connectors) now, so the
  // messenger connector tells it of the buddy list.
  model::VLContactController::sharedController();

  auto& center = fnd::NotificationCenter::defaultCenter();
  // The connection's steps, in words.
  for (const auto& [name, words] : {std::pair{messaging::kVLConnectorIMKorviConnecting, kSaidSigningIn},
                                    std::pair{messaging::kConnectorIMKorviConnectedSuccessfully, kSaidSignedIn},
                                    std::pair{messaging::kConnectorIMKorviDisconnected, kSaidSignedOut}}) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [this, words = std::string(words)](
                                                                          const fnd::Notification&) { say_(words); }));
  }
  observers_.emplace_back(center, center.addObserver(model::kVLContactPresenceValuesChangedNotification, nullptr,
                                                     [this](const fnd::Notification& n) { reportPresence(n); }));
  observers_.emplace_back(center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr,
                                                     [this](const fnd::Notification& n) {
                                                       reportUnread(n);
                                                     }));
  const std::weak_ptr<int> alive = alive_;
  for (const char* name : {model::kVLContactInitialImportCompletedNotification,
                           model::kVLContactStartupSyncCompletedNotification}) {
    // Posted on the import's own thread, which may still be in this handler
    // while the main thread stops and destroys the core: only the token is
    // read here, and the core is used on the main thread while it runs.
    observers_.emplace_back(center, center.addObserver(name, nullptr, [this, alive](const fnd::Notification& n) {
      std::string line = n.name == model::kVLContactInitialImportCompletedNotification ? "address book imported"
                                                                                       : "address book synced";
      onMainWhile(alive, [this, line] {
        say_(line);
        importsDone_ = true;
        reportMergedContacts();
      });
    }));
  }
  // A buddy joins the person sharing his number when the messenger's own
  // import collects him, which may end after both the book's import and the
  // buddy list were reported: each import's end looks again.
  observers_.emplace_back(center, center.addObserver(model::kVLContactImportOperationDidStop, nullptr,
                                                     [this, alive](const fnd::Notification&) {
                                                       onMainWhile(alive, [this] { reportMergedContacts(); });
                                                     }));
  observers_.emplace_back(center, center.addObserver(messaging::kVLDisplayImageDidChangeNotification, nullptr,
                                                     [this](const fnd::Notification& n) { reportPicture(n); }));
  observers_.emplace_back(center, center.addObserver(model::kVLInstantMessageDocumentProgressCompletionNotification,
                                                     nullptr,
                                                     [this](const fnd::Notification& n) { reportTransferEnded(n); }));
  observers_.emplace_back(center, center.addObserver(messaging::kVLCredentialManagerLoginFailure, nullptr,
                                                     [this](const fnd::Notification&) { say_("sign-in failed"); }));
}

MessengerCore::~MessengerCore() { stop(); }

bool MessengerCore::hasStoredCredentials() const {
  return messaging::VLCredentialManagerKorvi::defaultManager()->haveCredentials();
}

void MessengerCore::start(const std::string& user, const std::string& password) {
  auto manager = messaging::VLCredentialManagerKorvi::defaultManager();
  // The launch is announced once signing in has begun; the address book's
  // first import waits for it.
  auto announceLaunch = [] {
    fnd::NotificationCenter::defaultCenter().post(model::kVLApplicationDidFinishLaunching, nullptr);
  };
  // Every sign-in (the sign-in screen's, also after a sign-out) starts the
  // connectors, as the launch's switch to the main interface does.
  auto& center = fnd::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(messaging::kVLCredentialManagerLoginSuccess, nullptr,
                                                     [this](const fnd::Notification&) {
                                                       if (stopped_ ||
                                                           messaging::VLBackendIMKorvi::sharedBackend()->isConnected())
                                                         return;
                                                       say_("signed in as " + messaging::VLCredentialManagerKorvi::
                                                                                  defaultManager()->userName());
                                                       launchConnectors();
                                                     }));
  if (manager->haveCredentials()) {
    say_("signing in as " + manager->userName() + " with the stored credentials");
    launchConnectors();
    announceLaunch();
    return;
  }
  if (password.empty()) {
    say_("waiting for the sign-in screen" + (user.empty() ? std::string() : " (ID " + user + ")"));
  } else {
    say_("signing in as " + user + " (password ********)");
    manager->startAuthenticationWithNamePassword(user, password);
  }
  announceLaunch();
}

void MessengerCore::reportUnread(const fnd::Notification& note) {
  // The summary is posted again and again with nothing changed: it is said
  // when it differs from the one said last.
  std::vector<std::string> lines{"unread: " + note.userInfo.get("count").description() + " in " +
                                 std::to_string(note.userInfo.get("unreadChats").size()) + " chats"};
  auto chats = messaging::VLChatController::sharedController();
  if (chats->hasChats()) {
    lines.emplace_back("chats:");
    for (const model::VLChatPtr& chat : chats->chats()) {
      auto remote = chat->remoteIdentity();
      std::string line = "  " + (remote ? remote->rawID() : std::string("(nobody)")) + ": " +
                         std::to_string(chat->numberOfUnreadMessages()) + " unread";
      if (chat->authorizationRequest()) line += ", add request";
      if (const auto& last = chat->lastIncomingMessage(); last && !last->text().empty())
        line += ", last \"" + last->text() + "\"";
      lines.push_back(std::move(line));
    }
  }
  if (lines != unreadSaid_) {
    for (const std::string& line : lines) say_(line);
    unreadSaid_ = std::move(lines);
  }
  reportTransfers();
}

void MessengerCore::reportTransfers() {
  auto chats = messaging::VLChatController::sharedController();
  if (!chats->hasChats()) return;
  // The items of file transfers in the chats, offers waiting for an answer
  // among them.
  for (const model::VLInstantMessageDocumentPtr& item : chats->fileTransfers())
    if (item) reportTransfer(*item);
}

void MessengerCore::reportMergedContacts() {
  if (!importsDone_) return;
  auto controller = model::VLContactController::sharedController();
  for (const std::string& buddy : buddies_) {
    auto contact = controller->contactWithIdentityCoalescedAllowCreate(model::VLIdentityKIM::identityWithIdentifier(buddy),
                                                                       true, false);
    if (!contact || contact->phoneNumbers().empty()) continue;
    std::string line = "contact: " + contact->displayName() + " (" + buddy;
    for (const auto& number : contact->phoneNumbers()) line += ", " + number->rawID();
    line += ")";
    if (std::find(mergedShown_.begin(), mergedShown_.end(), line) != mergedShown_.end()) continue;
    mergedShown_.push_back(line);
    say_(line);
  }
}

void MessengerCore::launchConnectors() {
  auto registry = model::VLConnectorController::sharedController();
  registry->loadConnectors();
  std::string user = messaging::VLCredentialManagerKorvi::defaultManager()->userName();
  messaging::VLConnectorIMKorvi::sharedKorviIMController()->setMe(model::VLIdentityKIM::identityWithIdentifier(user));
  registry->startLoading();
  // The user's own contact, which the screens ask for: the user's own lines in
  // the message archive are found through its stored messenger identity.
  model::VLContactSelf::currentUser();
}

void MessengerCore::reportPresence(const fnd::Notification& note) {
  auto controller = model::VLContactController::sharedController();
  bool listed = false;
  std::vector<std::string> buddyIDs;
  for (const auto& [identifier, value] : note.userInfo) {
    auto identity = model::VLIdentityIM::identityWithRawIdentifier(identifier);
    if (!identity) continue;
    std::string availability = availabilityName(controller->availabilityForIdentity(identity));
    std::string status;
    if (auto message = controller->statusMessageForIdentity(identity); message && !message->text().empty())
      status = " \"" + message->text() + "\"";
    if (value.isDict() && value.asDict()->contains(model::vlci_labels)) {
      // A buddy-list entry (the list at log-in or a refresh).
      if (!listed) say_("buddy list:");
      listed = true;
      buddyIDs.push_back(identity->rawID());
      say_("  " + identity->rawID() + " in " + labelsOf(value.asDict()->get(model::vlci_labels)) + ": " + availability +
           status);
    } else {
      say_("presence: " + identity->rawID() + " is " + availability + status);
    }
  }
  if (!listed) return;
  onMain([this, buddyIDs] {
    for (const std::string& id : buddyIDs)
      if (std::find(buddies_.begin(), buddies_.end(), id) == buddies_.end()) buddies_.push_back(id);
    reportMergedContacts();
    askForPictures(buddyIDs);
  });
}

void MessengerCore::askForPictures(const std::vector<std::string>& buddyIDs) {
  auto pictures = messaging::VLBackendIMKorvi::sharedBackend()->displayImages();
  if (!pictures) return;
  for (const std::string& id : buddyIDs) {
    // A stored picture answers at once; a missing one is downloaded.
    if (ui::Image stored = pictures->displayImageForIdentity(model::VLIdentityKIM::identityWithIdentifier(id))) {
      ui::Size size = stored.size();
      say_("picture of " + id + ": stored, " + std::to_string(static_cast<int>(size.width)) + "x" +
           std::to_string(static_cast<int>(size.height)));
    }
  }
}

void MessengerCore::reportPicture(const fnd::Notification& note) {
  auto identity = std::dynamic_pointer_cast<model::VLIdentity>(note.object);
  const std::string who = identity ? identity->rawID() : std::string("(nobody)");
  auto picture = note.userInfo.get("image").asObjectOf<messaging::VLImageObject>();
  if (!picture || !picture->image) {
    // Only a messenger buddy has a picture to lose; a phone number or an
    // address-book entry without one is nothing to tell.
    if (std::dynamic_pointer_cast<model::VLIdentityIM>(identity)) say_("picture of " + who + ": none");
    return;
  }
  ui::Size size = picture->image.size();
  say_("picture of " + who + ": downloaded, " + std::to_string(static_cast<int>(size.width)) + "x" +
       std::to_string(static_cast<int>(size.height)));
}

void MessengerCore::reportTransferEnded(const fnd::Notification& note) {
  auto item = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(note.object);
  if (!item) return;
  // A transfer of an earlier run, restored as it ended, was said in its run:
  // it is taken as said, so no start or sign-in repeats it.
  if (messaging::VLChatController::sharedController()->restoringTransfers()) {
    transfersShown_.push_back(transferLine(*item));
    return;
  }
  reportTransfer(*item);
}

std::string MessengerCore::transferLine(const model::VLInstantMessageDocument& item) {
  std::string line = "file " + item.name() + (item.isDownload() ? " from " : " to ");
  const auto& party = item.isDownload() ? item.sender() : item.recipient();
  line += party ? party->rawID() : std::string("(nobody)");
  line += ", " + std::to_string(item.size()) + " bytes: " +
          model::VLInstantMessageDocument::statusText(item.status(), item.isDownload(), item.isEcho(), item.name());
  return item.sessionID().value_or("") + '\n' + line;
}

void MessengerCore::reportTransfer(const model::VLInstantMessageDocument& item) {
  // The file is named as it was sent, never by where the program keeps it.
  // Each state of a transfer once (the chats are reported again and again);
  // a second transfer of the same file is a transfer of its own.
  const std::string shown = transferLine(item);
  if (std::find(transfersShown_.begin(), transfersShown_.end(), shown) != transfersShown_.end()) return;
  transfersShown_.push_back(shown);
  say_(shown.substr(shown.find('\n') + 1));
}

void MessengerCore::makePushClient() {
  // The gateway's host is looked up on the client's worker, which a sign-out
  // or the end does not wait for.
  push_ = std::make_shared<pushsvc::PushClient>(
      pushsvc::PushClientOptions{.gateway = settings_.pushHost, .lookUp = fnd::resolveIPv4});
  // The platform tells the application delegate, as it is when it tells.
  auto delegate = [] { return std::dynamic_pointer_cast<shell::VLAppDelegate>(base::applicationDelegate()); };
  pushsvc::PushHandlers handlers;
  handlers.didRegister = [delegate](const fnd::Data& token) {
    if (auto d = delegate()) d->didRegisterForRemoteNotificationsWithDeviceToken(token);
  };
  handlers.didFailToRegister = [delegate](const fnd::ErrorPtr& error) {
    if (auto d = delegate()) d->didFailToRegisterForRemoteNotificationsWithError(error);
  };
  // Each push is noted in the session log with what it did to the poll
  // schedule: the program's inner workings, not something that happened to
  // the person at the terminal.
  handlers.didReceive = [delegate](const fnd::Dict& payload) {
    if (auto d = delegate()) d->didReceiveRemoteNotification(payload);
    const std::string sender = payload.get("u").toString();
    std::string line = sender.empty() ? std::string("push") : "push from " + sender;
    auto backend = messaging::VLBackendIMKorvi::sharedBackend();
    const messaging::VLBackendPollSchedule& schedule = backend->pollSchedule();
    if (!backend->isConnected()) {
      line += ": not signed in";
    } else if (schedule.hasScheduledPoll()) {
      line += ": next poll in " + std::to_string(static_cast<int>(std::ceil(schedule.secondsUntilNextPoll()))) + " s";
    } else {
      line += ": polling now";
    }
    KM_SESSION_LOG(3, line);
  };
  push_->setHandlers(std::move(handlers));
  // A sign-out (or a lost sign-in) ends the device's connection; the next
  // sign-in registers again.
  auto& center = fnd::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(messaging::kConnectorIMKorviDisconnected, nullptr,
                                                     [this](const fnd::Notification&) { push_->stop(); }));
}

void MessengerCore::onMain(std::function<void()> fn) { onMainWhile(alive_, std::move(fn)); }

void MessengerCore::onMainWhile(std::weak_ptr<int> alive, std::function<void()> fn) {
  fnd::RunLoop::main().perform([alive = std::move(alive), task = std::move(fn)] {
    if (alive.lock()) task();
  });
}

void MessengerCore::stop() {
  if (stopped_) return;
  stopped_ = true;
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  if (backend->isConnected()) {
    backend->saveSessionState();
    // A buddy list not yet written to the store is asked whole at the next start.
    base::VLAppPreferences::sharedPreferences()->setContactSyncStatus(
        !model::VLGroupController::korviMessengerGroup()->hasPendingWrites());
  }
  backend->endPeriodicals();
  // A contact list still being delivered to the contact controller finishes
  // first (the conversion thread holds what it uses, so this only bounds how
  // long the end waits for the buddy list to be taken in).
  push_->stop();
  messaging::VLConnectorIMKorvi::sharedKorviIMController()->waitUntilNoDelivery(std::chrono::milliseconds(2000));
  if (auto chats = messaging::VLChatController::sharedController(); chats->hasChats()) {
    chats->saveUnreadMessageCounts();
    chats->savePendingFileOffers();
  }
  base::VLAppPreferences::sharedPreferences()->save();
  observers_.clear();
  alive_.reset();
}

}  // namespace messenger
