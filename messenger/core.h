// The messenger program's core: the launch's wiring of the pieces built so
// far (hosts, credential manager, connectors, backend, contact controller),
// the sign-in as the launch and the sign-in screen start it, the device
// address book and its imports, and a terminal stand-in for the screens not
// built yet. It reports sign-in, the buddy list, presence changes, messages
// received, the chats and their unread summary, buddies merged with people of
// the address book, file transfers (offers and how they end), the buddies' pictures as they
// arrive, connection changes and alerts as lines; the password is never among
// them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls_wiring.h"
#include "fnd/notification.h"
#include "model/vl_instant_message_document.h"
#include "pushsvc/push_client.h"

namespace messenger {

// The lines that say how the messenger's connection goes.
inline constexpr const char* kSaidSigningIn = "signing in";
inline constexpr const char* kSaidSignedIn = "signed in";
inline constexpr const char* kSaidSignedOut = "signed out";

struct CoreSettings {
  std::string messengerHost;  // "host:port" of the messenger web service; empty: built in
  std::string loginHost;      // "host:port" of the token login; empty: built in
  std::string caFile;         // PEM the token login's TLS is checked against; empty: the system's
  std::string addressBook;    // the device address book's file ("AddressBookPath"); empty: as set before
  std::string relayHost;         // "host:port" of the file relay; empty: built in
  std::string displayImageHost;  // "host:port" of the display-image server; empty: built in
  std::string contentHost;       // "host:port" of the content host (the legal pages); empty: built in
  std::string pushHost;          // "host:port" of the push gateway; empty: the device has no push service
  // "host:port" of the call layer's SIP registrar and proxy; the SDK's STUN,
  // relay, bandwidth and pinhole servers go to the same host. Empty: built in.
  std::string callHost;
  // Devices, the call services' own hosts and phone calls (--capture-device ...).
  CallOptions calls;
};

class MessengerCore {
 public:
  using Say = std::function<void(const std::string&)>;

  // Wires everything on the main thread; `say` gets each terminal line.
  MessengerCore(CoreSettings settings, Say say);
  // Stops as at termination when stop() was not called.
  ~MessengerCore();
  MessengerCore(const MessengerCore&) = delete;
  MessengerCore& operator=(const MessengerCore&) = delete;

  // A user name and token are stored from an earlier run.
  bool hasStoredCredentials() const;
  // With stored credentials the connectors load and start as at launch (the
  // stored session or token signs in). Otherwise, with a password, a
  // password sign-in runs; without one the sign-in screen signs in. The
  // connectors start after every successful sign-in. Then the launch is
  // announced, which starts the address book's first import.
  void start(const std::string& user, const std::string& password);
  // Saves as at termination (when connected the session, and whether the
  // buddy list reached the store; then the preferences), stops polling and
  // lets a contact-list delivery in progress finish.
  void stop();

 private:
  void launchConnectors();
  void reportPresence(const fnd::Notification& note);
  // The unread summary and the chats, said when they changed, and the file
  // transfers in the chats.
  void reportUnread(const fnd::Notification& note);
  void reportTransfers();
  // Runs fn on the main thread unless the core has stopped by then (the
  // contact notifications come from worker threads).
  void onMain(std::function<void()> fn);
  // The same for a caller on a worker thread, which must not read the core
  // itself: the core may be stopped and destroyed meanwhile on the main
  // thread. Only `alive`, the token taken while the core ran, is read.
  static void onMainWhile(std::weak_ptr<int> alive, std::function<void()> fn);
  // Buddies whose contact holds more than their messenger identity (a person
  // of the address book sharing a number), each once.
  void reportMergedContacts();
  // Asks the backend for each buddy's picture, as the buddy list screen
  // would; a download's arrival is reported by reportPicture.
  void askForPictures(const std::vector<std::string>& buddyIDs);
  void reportPicture(const fnd::Notification& note);
  void reportTransferEnded(const fnd::Notification& note);
  void reportTransfer(const model::VLInstantMessageDocument& item);
  // The transfer's session and, after a newline, its line for the terminal.
  static std::string transferLine(const model::VLInstantMessageDocument& item);
  // Makes the push client, which tells the application delegate.
  void makePushClient();

  CoreSettings settings_;
  Say say_;
  std::vector<fnd::ObserverHandle> observers_;
  bool stopped_ = false;
  bool buddyListShown_ = false;
  bool importsDone_ = false;
  std::vector<std::string> buddies_;
  std::vector<std::string> mergedShown_;
  std::vector<std::string> transfersShown_;
  std::vector<std::string> unreadSaid_;  // the unread summary said last
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires when stopped
  // The device's push client: registered by the backend at each sign-in, its
  // token, failures and pushes handed to the application delegate; stopped
  // at sign-out and when the core stops.
  std::shared_ptr<pushsvc::PushClient> push_;
};

}  // namespace messenger
