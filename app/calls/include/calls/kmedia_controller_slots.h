// What the media controller holds of the parts built around it, and what
// they ask of it: the voice account's and the call-log loader's places in
// the controller, and the login credentials the account, its loaders and the
// call-log loader read. Main thread.
#pragma once

#include <string>

#include "fnd/value.h"

namespace calls {

// What the account and its loaders need of the media controller that owns
// them: the login credentials, of which they read "username", "kCookie" and
// "tCookie". The media controller implements it.
class KMediaCredentialsSource {
 public:
  virtual ~KMediaCredentialsSource() = default;
  virtual fnd::Dict loginCredentials() const = 0;
};

// The voice account's place in the controller (the account itself lives
// elsewhere): told to forget everything at sign-out and given the account
// information the SDK reports.
class KMediaAccountSlot {
 public:
  virtual ~KMediaAccountSlot() = default;
  virtual void invalidate() {}
  virtual void updateWithAccountInformation(const std::string& xml) { (void)xml; }
};

// The call-log loader's place in the controller.
class KMediaCallRecordLoaderSlot {
 public:
  virtual ~KMediaCallRecordLoaderSlot() = default;
  virtual void loadCallRecordsWithLimit(int limit) = 0;
};

}  // namespace calls
