// KMPresence: an availability state of the messenger web service with an
// optional custom text, and the state names and display texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fnd/object.h"
#include "fnd/value.h"

namespace messaging {

class KMPresence;
using KMPresencePtr = std::shared_ptr<KMPresence>;

enum KMPresenceState : int32_t {
  kKMPresenceAvailable = 0,
  kKMPresenceBeRightBack = 1,
  kKMPresenceBusy = 2,
  kKMPresenceNotAtHome = 3,
  kKMPresenceNotAtMyDesk = 4,
  kKMPresenceNotInTheOffice = 5,
  kKMPresenceOnThePhone = 6,
  kKMPresenceOnVacation = 7,
  kKMPresenceOutToLunch = 8,
  kKMPresenceSteppedOut = 9,
  kKMPresenceInvisible = 12,
  kKMPresenceUnknown = 14,
  kKMPresenceCustom = 99,
  kKMPresenceIdle = 999,
  kKMPresenceOffline = -1,
};

// A value object; any thread.
class KMPresence : public fnd::Object {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  KMPresence(Key, int32_t state, std::string message) : state_(state), message_(std::move(message)) {}

  static KMPresencePtr initWithStateMessage(int32_t state, std::string_view message);
  static KMPresencePtr initWithState(int32_t state) { return initWithStateMessage(state, {}); }
  static KMPresencePtr presenceWithState(int32_t state) { return initWithState(state); }
  static KMPresencePtr presenceWithStateMessage(int32_t state, std::string_view message) {
    return initWithStateMessage(state, message);
  }

  int32_t state() const { return state_; }
  void setState(int32_t state) { state_ = state; }
  // The custom text; empty when there is none (setting empty stores none).
  const std::string& message() const { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }

  // The custom text, else the state's localised display text, else "".
  std::string displayMessage() const;
  // "available", "busy" ... for logs; "unknown(<n>)" for states not in the table.
  static std::string identifierForState(int32_t state);

  // Equal states and equal texts.
  bool isEqualToPresence(const KMPresence& other) const;
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;
  // "<KMPresence: 0x..., state: busy, message: ...>".
  std::string description() const override;
  KMPresencePtr copy() const { return initWithStateMessage(state_, message_); }

  // Keyed archive: "st" (integer) and "msg" (text).
  fnd::Dict archivedDictionary() const;
  static KMPresencePtr initWithArchivedDictionary(const fnd::Dict& archive);

 private:
  int32_t state_ = kKMPresenceAvailable;
  std::string message_;
};

}  // namespace messaging
