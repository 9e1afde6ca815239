// The web-service client's test fixture: a messenger double with one buddy,
// a client pointed at it with a recording delegate, and loop-driving helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "messaging/km_service.h"
#include "messenger_double/messenger_double.h"
#include "recording_delegate.h"

namespace messaging_test {

class ServiceFixture : public ::testing::Test {
 protected:
  // A fresh configuration, a double with the buddy bob (korvi, in "Friends"),
  // and a client with the cookies K=kv and T=tv, the double as its server and
  // the recording delegate.
  void SetUp() override;
  // Stops the double, releases the client and serves the main loop until the
  // client (kept alive by any operation still queued) has gone.
  void TearDown() override;

  // Gives the client the double's session: server, a session id the double
  // opened, crumb "CR" and the sequence.
  void startSession(uint32_t sequence = 0);
  // Serves the main loop until the delegate has recorded n events (10 s at most).
  bool waitForEvents(size_t n);
  // Serves the main loop until done() holds (10 s at most).
  bool waitFor(const std::function<bool()>& done);
  // Serves the main loop until the client's queue is empty.
  bool waitForIdleQueue();
  messenger_double::RecordedRequest lastRequest() const;

  std::unique_ptr<messenger_double::MessengerDouble> double_;
  std::shared_ptr<KMService> client_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

// Reads a whole file ("" when it cannot).
std::string readFile(const std::string& path);

}  // namespace messaging_test
