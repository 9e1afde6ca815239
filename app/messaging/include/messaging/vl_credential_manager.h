// VLCredentialManager: the generic holder of the signed-in user's name and
// sign-in state, and the credential map it exchanges with the store.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "fnd/object.h"

namespace messaging {

// Keys of the credential map exchanged with VLCredentialStore.
inline constexpr const char* kVLCredentialNameKey = "name";
inline constexpr const char* kVLCredentialPasswordKey = "password";  // holds the login token

// The base answers "no credentials" and starts nothing; a subclass for one
// account kind overrides the first five operations. The fields may be read
// from any thread (the user name is the application's user-name source);
// everything else runs on the main thread.
class VLCredentialManager : public fnd::Object {
 public:
  // In order of progress; a new start leaves Authenticated or Failed again.
  enum class State : int32_t { None = 0, InProgress = 1, Authenticated = 2, Failed = 3 };
  static const char* toString(State state);

  // Names the manager in the store's keys; none for the base.
  virtual std::optional<std::string> identifier() const { return std::nullopt; }
  virtual bool haveCredentials() const { return false; }
  virtual void startAuthenticationWithNamePassword(const std::string& name, const std::string& password) {
    (void)name;
    (void)password;
  }
  virtual void startAuthentication() {}
  virtual void disposeCredentials() {}

  State state() const;
  // The one place the state changes; a change is written to the session log.
  void setState(State state);
  // The account's user id as the user signed in with it; empty for none.
  std::string userName() const;
  void setUserName(std::string name);
  bool isLoggedInSuccessfully() const { return state() == State::Authenticated; }

 private:
  mutable std::mutex fieldsMutex_;  // guards the two fields
  State state_ = State::None;
  std::string userName_;
};

}  // namespace messaging
