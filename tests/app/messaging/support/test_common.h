// What the messaging tests share: the loop wait limit, fixed times, the
// identity makers and an alert presenter that records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "messaging/alert_presenter.h"
#include "messaging/km_identity.h"

namespace messaging::testing {

// How long a test turns the main loop for an answer.
inline constexpr fnd::Ms kLimit{10000};
// 2012-01-01 00:00:00 UTC, and a day, in seconds.
inline constexpr double kNow = 1325376000.0;
inline constexpr double kDay = 86'400;

inline KMIdentityPtr korvi(const char* uid) { return KMIdentity::initWithUid(uid); }
inline KMIdentityPtr km(const char* uid, int32_t cloud = kKMCloudKorvi) {
  return KMIdentity::initWithUidCloud(uid, cloud);
}

// The scratch files of file transfers left in the temporary folder.
inline size_t transferFiles() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fnd::Paths::tmp(), ec)) {
    n += entry.path().filename().string().rfind("FileTransfer-", 0) == 0 ? 1 : 0;
  }
  return n;
}

class RecordingAlerts : public AlertPresenter {
 public:
  void presentAlert(const Alert& alert) override { alerts.push_back(alert); }
  std::vector<Alert> alerts;
};

}  // namespace messaging::testing
