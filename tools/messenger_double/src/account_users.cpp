// Account: what passes between the users of one double. A request's effects
// on the others are collected under the account's lock and handed over after
// it is released (the double delivers them), so that no account's lock is
// held while another's is taken.
#include "account.h"

namespace messenger_double {

namespace {

// The service's bit of each capability name a client sends at its log-in.
constexpr std::pair<const char*, uint32_t> kCapabilityBits[] = {
    {"richText", 0x1},  {"smiley", 0x2},  {"buzz", 0x4},         {"contactsDisplayImage", 0x8},
    {"sms", 0x10},      {"interop", 0x20}, {"mpop", 0x400},      {"fileXfer", 0x8000},
    {"voice", 0x10000}, {"video", 0x400000}, {"videoDevice", 0x1000000}};

uint32_t capabilityBits(const std::vector<std::string>& names) {
  uint32_t bits = 0;
  for (const std::string& name : names)
    for (const auto& [known, bit] : kCapabilityBits)
      if (name == known) bits |= bit;
  return bits;
}

}  // namespace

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

void Account::buddyPresence(const std::string& id, int state, const std::string& text,
                            const std::vector<std::string>& capabilities) {
  std::lock_guard lock(mutex_);
  Buddy* buddy = findBuddy("korvi", id);
  if (!buddy) return;
  const bool newCapabilities = !capabilities.empty() && capabilities != buddy->capabilities;
  const bool newPresence = buddy->presenceState != state || buddy->presenceMessage != text;
  if (!newCapabilities && !newPresence) return;
  buddy->presenceState = state;
  buddy->presenceMessage = text;
  if (newCapabilities) buddy->capabilities = capabilities;
  // Signed out, the user learns the buddies' presence and capabilities at
  // the next log-in (the contact list carries both).
  if (!sessions_.empty() && newCapabilities) {
    Json contact = {{"sender", id},
                    {"network", "korvi"},
                    {"presenceState", state},
                    {"presenceMessage", text},
                    {"clientCapabilities", capabilityBits(capabilities)}};
    queueLocked("buddyInfo", {{"contact", Json::array({std::move(contact)})}});
  }
  if (!sessions_.empty() && newPresence) queueLocked("buddyStatus", buddyStatus(id, state, text));
  persistLocked();
}

std::vector<std::string> Account::ownCapabilities() const {
  std::lock_guard lock(mutex_);
  return ownCapabilities_;
}

void Account::addPeer(const std::string& user) {
  std::lock_guard lock(mutex_);
  peers_.insert(user);
}

void Account::buddyDisplayImage(const std::string& id, const std::string& choice) {
  std::lock_guard lock(mutex_);
  Buddy* buddy = findBuddy("korvi", id);
  if (!buddy) return;
  buddy->displayImage = choice;
  ++buddy->displayImageVersion;
  if (!sessions_.empty())
    queueLocked("displayImagePrefs", {{"sender", id},
                                      {"network", "korvi"},
                                      {"avatarPreference", displayImageNumber(choice)},
                                      {"checksum", std::to_string(buddy->displayImageVersion)}});
  persistLocked();
}

std::string Account::ownDisplayImage() const {
  std::lock_guard lock(mutex_);
  auto general = preferences_.find("general");
  if (general == preferences_.end()) return {};
  auto choice = general->second.find("displayImage");
  return choice == general->second.end() ? std::string() : choice->second;
}

void Account::chooseDisplayImageUnlessChosen(const std::string& choice) {
  std::lock_guard lock(mutex_);
  std::string& own = preferences_["general"]["displayImage"];
  if (own.empty()) own = choice;
  persistLocked();
}

void Account::receiveFileTransfer(const std::string& kind, Json notification) {
  std::lock_guard lock(mutex_);
  queueLocked(kind, std::move(notification));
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
  Outgoing presence;
  presence.kind = Outgoing::Kind::Presence;
  presence.text = text;
  presence.state = state;
  presence.capabilities = ownCapabilities_;
  outgoing_.push_back(std::move(presence));
}

}  // namespace messenger_double
