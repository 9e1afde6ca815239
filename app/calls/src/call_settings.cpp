/*
 * Writes the media settings for calls into user defaults: logging, run loop and video quality.
 * writeKmsdkSettings starts from the Wi-Fi values, and VideoSettingsFollower rewrites the three
 * video keys when the network kind changes.
 */
#include "calls/call_settings.h"

#include "fnd/user_defaults.h"

namespace calls {

VideoCallSettings videoCallSettingsFor(int network, bool tablet) {
  // Tablets differ from phones on Wi-Fi only; any other network value, even an unknown one, gets
  // the cell settings.
  if (network == kNetworkWiFi) return tablet ? VideoCallSettings{"QVGA", 15, "high"} : VideoCallSettings{"QCIF", 10, "low"};
  return VideoCallSettings{"SQCIF", 10, "cell"};
}

void setVideoCallSettingsForNetwork(fnd::UserDefaults& defaults, int network, bool tablet) {
  const VideoCallSettings s = videoCallSettingsFor(network, tablet);
  defaults.set(kRmcVideoResolutionKey, s.resolution);
  defaults.set(kRmcVideoFrameRateKey, s.frameRate);
  defaults.set(kRmcVideoBandwidthKey, s.bandwidth);
}

void writeKmsdkSettings(fnd::UserDefaults& defaults, const std::filesystem::path& cachesFolder, bool debugLogs,
                        bool tablet) {
  defaults.set(kLogsPathKey, (cachesFolder / "voice.log").string());
  defaults.set(kLogsNumRollingKey, 1);
  defaults.set(kLogsTimeStampFileNameKey, 0);
  defaults.set(kLogsMaxFileLengthKey, 2097152);
  defaults.set(kEnableRMPLoggingKey, debugLogs ? 1 : 0);
  defaults.set(kUseMainRunLoopKey, 1);
  defaults.set(kForceRmcVideoMainRunLoopKey, 1);
  setVideoCallSettingsForNetwork(defaults, kNetworkWiFi, tablet);
  defaults.synchronize();
}

void updateVideoCallSettings(fnd::UserDefaults& defaults, bool hasFrontCamera) {
  // This can only turn lip sync off; with a front camera the stored value stays as it is.
  if (!hasFrontCamera) defaults.set(kRmcVideoLipSyncKey, 0);
}

bool VideoSettingsFollower::networkStatusChanged(fnd::UserDefaults& defaults, int status, bool tablet) {
  if (status == lastStatus_) return false;
  // Stored before the kind is checked, so Wi-Fi, then some other status, then Wi-Fi again writes
  // the settings a second time, while a repeated status writes nothing.
  lastStatus_ = status;
  if (status != kNetworkWiFi && status != kNetworkCellular) return false;
  setVideoCallSettingsForNetwork(defaults, status, tablet);
  return true;
}

}  // namespace calls
