// Account: what passes between the users of one double. A request's effects
// on the others are collected under the account's lock and handed over after
// it is released (the double delivers them), so that no account's lock is
// held while another's is taken.
#include "account.h"

namespace messenger_double {

std::vector<Account::Outgoing> Account::takeOutgoing() {
  std::lock_guard lock(mutex_);
  return std::exchange(outgoing_, {});
}

void Account::receiveMessage(const std::string& sender, const std::string& text) {
  std::lock_guard lock(mutex_);
  queueLocked("message", messageFrom(sender, text));
  persistLocked();
}

Json Account::buddyStatus(const std::string& sender, int state, const std::string& text) {
  Json status = {{"sender", sender}, {"network", "korvi"}, {"presenceState", state}};
  if (!text.empty()) {
    // A status text of one's own goes as the custom state, with the
    // availability it stands for (0 available, 1 busy, 2 idle).
    status["presenceState"] = 99;
    status["customDNDStatus"] = state == 0 ? 0 : (state == 999 ? 2 : 1);
    status["presenceMessage"] = text;
  }
  return status;
}

void Account::buddyPresence(const std::string& id, int state, const std::string& text) {
  std::lock_guard lock(mutex_);
  Buddy* buddy = findBuddy("korvi", id);
  if (!buddy || (buddy->presenceState == state && buddy->presenceMessage == text)) return;
  buddy->presenceState = state;
  buddy->presenceMessage = text;
  // Signed out, the user learns the buddies' presence at the next log-in.
  if (!sessions_.empty()) queueLocked("buddyStatus", buddyStatus(id, state, text));
  persistLocked();
}

std::pair<int, std::string> Account::presenceSeen() const {
  std::lock_guard lock(mutex_);
  return presenceSeenLocked();
}

std::pair<int, std::string> Account::presenceSeenLocked() const {
  if (sessions_.empty()) return {-1, ""};
  return {presence_.value("presenceState", 0), presence_.value("presenceMessage", std::string())};
}

void Account::setOwnStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  presence_["presenceMessage"] = text;
  persistLocked();
}

void Account::presenceChangedLocked() {
  const auto [state, text] = presenceSeenLocked();
  outgoing_.push_back({Outgoing::Kind::Presence, {}, text, state});
}

}  // namespace messenger_double
