// KMPresence: state identifiers and display texts, equality and archive.
#include "messaging/km_presence.h"

#include <cstdio>
#include <functional>

#include "fnd/bundle.h"

namespace messaging {

namespace {

struct StateText {
  int32_t state;
  const char* identifier;
  const char* display;  // nullptr: no display text
};

// The one source for identifiers and display texts; find() returns the first row with a matching
// state. A new state needs a row here, or it is described as "unknown(n)" and has no display text.
constexpr StateText kStates[] = {
    {kKMPresenceAvailable, "available", nullptr},
    {kKMPresenceBeRightBack, "be right back", "Be Right Back"},
    {kKMPresenceBusy, "busy", "Busy"},
    {kKMPresenceNotAtHome, "not at home", "Not at Home"},
    {kKMPresenceNotAtMyDesk, "not at my desk", "Not at My Desk"},
    {kKMPresenceNotInTheOffice, "not in the office", "Not in the Office"},
    {kKMPresenceOnThePhone, "on the phone", "On the Phone"},
    {kKMPresenceOnVacation, "on vacation", "On Vacation"},
    {kKMPresenceOutToLunch, "out to lunch", "Out to Lunch"},
    {kKMPresenceSteppedOut, "stepped out", "Stepped Out"},
    {kKMPresenceInvisible, "invisible", nullptr},
    {kKMPresenceUnknown, "unknown", nullptr},
    {kKMPresenceCustom, "custom", nullptr},
    {kKMPresenceIdle, "idle", "Idle"},
    {kKMPresenceOffline, "offline", nullptr},
};

const StateText* find(int32_t state) {
  for (const auto& entry : kStates) {
    if (entry.state == state) return &entry;
  }
  return nullptr;
}

}  // namespace

KMPresencePtr KMPresence::initWithStateMessage(int32_t state, std::string_view message) {
  return std::make_shared<KMPresence>(Key(), state, std::string(message));
}

// The presence's own message wins over the table. Without one, the localized text of the state is
// used, and a state that has no row or no display text gives an empty string.
std::string KMPresence::displayMessage() const {
  if (!message_.empty()) return message_;
  const StateText* entry = find(state_);
  if (!entry || !entry->display) return {};
  return fnd::localized(entry->display);
}

std::string KMPresence::identifierForState(int32_t state) {
  if (const StateText* entry = find(state)) return entry->identifier;
  // A state outside the table keeps its number, as in "unknown(99)", which sets it apart from the
  // plain "unknown" of kKMPresenceUnknown.
  return "unknown(" + std::to_string(state) + ")";
}

bool KMPresence::isEqualToPresence(const KMPresence& other) const {
  return state_ == other.state_ && message_ == other.message_;
}

bool KMPresence::isEqual(const fnd::Object& other) const {
  // The cast gives null for an object of another class, which then compares as unequal.
  const auto* presence = dynamic_cast<const KMPresence*>(&other);
  return presence && isEqualToPresence(*presence);
}

// Built from the same two fields that isEqualToPresence compares, so equal presences have equal
// hashes. State 2 with message "x" is hashed as "2-x". A field added to one of the two methods
// must be added to the other.
size_t KMPresence::hash() const { return std::hash<std::string>()(std::to_string(state_) + "-" + message_); }

std::string KMPresence::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<KMPresence: " + std::string(address) + ", state: " + identifierForState(state_) +
         ", message: " + (message_.empty() ? "(null)" : message_) + ">";
}

fnd::Dict KMPresence::archivedDictionary() const {
  fnd::Dict archive;
  archive.set("st", static_cast<int64_t>(state_));
  // An empty message is left out of the archive; initWithArchivedDictionary accepts a null "msg"
  // for that reason.
  if (!message_.empty()) archive.set("msg", message_);
  return archive;
}

KMPresencePtr KMPresence::initWithArchivedDictionary(const fnd::Dict& archive) {
  const fnd::Value& message = archive.get("msg");
  // A message of any type but string or null rejects the whole archive, so callers must be ready
  // for nullptr.
  if (!message.isNull() && !message.isString()) return nullptr;
  return initWithStateMessage(static_cast<int32_t>(archive.get("st").toInteger()), message.toString());
}

}  // namespace messaging
