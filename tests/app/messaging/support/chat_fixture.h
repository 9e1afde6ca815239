// A chat controller over a real per-user archive in a fresh home folder, with
// recording stand-ins for the contacts, connectors, backend and alerts.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/alert_presenter.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "test_common.h"

namespace messaging::testing {

inline model::VLIdentityPtr kim(const char* id) { return model::VLIdentityKIM::identityWithIdentifier(id); }
inline model::VLIdentityPtr mobile(const char* number, const char* label = model::kVLIdentityLabelMobile) {
  auto identity = model::VLIdentityTelephone::identityWithIdentifier(number);
  identity->setLabel(label);
  return identity;
}

// What the backend and the connectors were asked.
struct BackendRecord {
  std::vector<model::VLInstantMessagePtr> sent;
  std::vector<std::pair<std::vector<std::string>, std::string>> acks, closes;  // raw ids, local raw id
  std::vector<std::pair<int32_t, std::string>> presences;
  int signIns = 0;
  std::vector<std::pair<bool, model::VLInstantMessageDocumentPtr>> responses;
};

class ChatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The contact of an identity: one per identity (made on first use), so that
  // lookups of one identity give one conversation. extra identities join it.
  model::VLContactPtr contact(const model::VLIdentityPtr& identity, std::vector<model::VLIdentityPtr> extra = {});
  void makeController();
  // Runs the main loop's due work (idle notifications, timers).
  void drain() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  model::VLInstantMessagePtr incoming(const char* text, const char* from = "bob",
                                      std::optional<std::string> id = std::nullopt);
  // The summaries delivered so far.
  std::vector<fnd::Dict> summaries;

  std::shared_ptr<VLChatController> controller;
  VLChatControllerSeams seams;
  BackendRecord backend;
  bool connected = true;
  bool tablet = false;
  std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
  std::map<std::string, model::VLContactPtr> contacts;
  std::vector<std::string> listEvents;  // "chats+", "chats-", "emptyChats+", ...

 private:
  std::filesystem::path previousHome_;
  fnd::ObserverHandle summaryObserver_;
};

std::vector<std::string> rawIDs(const std::vector<model::VLIdentityPtr>& identities);

}  // namespace messaging::testing
