// The KMSDK settings the call manager writes into the application
// preferences before the SDK starts (the SDK reads them under its
// "CallService" section), and the video-call settings that follow the
// network and the device idiom. Any thread (the preferences are locked).
#pragma once

#include <filesystem>
#include <string>

namespace fnd {
class UserDefaults;
}

namespace calls {

inline constexpr const char* kLogsPathKey = "Logs_Path";
inline constexpr const char* kLogsNumRollingKey = "Logs_NumRolling";
inline constexpr const char* kLogsTimeStampFileNameKey = "Logs_TimeStampFileName";
inline constexpr const char* kLogsMaxFileLengthKey = "Logs_MaxFileLength";
inline constexpr const char* kEnableRMPLoggingKey = "EnableRMPLogging";
inline constexpr const char* kUseMainRunLoopKey = "UseMainRunLoop";
inline constexpr const char* kForceRmcVideoMainRunLoopKey = "ForceRmcVideoMainRunLoop";
inline constexpr const char* kRmcVideoResolutionKey = "RmcVideoResolution";
inline constexpr const char* kRmcVideoFrameRateKey = "RmcVideoFrameRate";
inline constexpr const char* kRmcVideoBandwidthKey = "RmcVideoBandwidth";
inline constexpr const char* kRmcVideoLipSyncKey = "RmcVideoLipSync";

// Network kinds as the reachability monitor numbers them.
inline constexpr int kNetworkWiFi = 1;
inline constexpr int kNetworkCellular = 2;

struct VideoCallSettings {
  std::string resolution;
  int frameRate = 0;
  std::string bandwidth;
  bool operator==(const VideoCallSettings&) const = default;
};

// Wi-Fi: tablet QVGA/15/"high", phone QCIF/10/"low"; any other network
// SQCIF/10/"cell" on either device.
VideoCallSettings videoCallSettingsFor(int network, bool tablet);

// Writes the three video keys of videoCallSettingsFor(network, tablet).
void setVideoCallSettingsForNetwork(fnd::UserDefaults& defaults, int network, bool tablet);

// The log settings (log file "voice.log" in the caches folder, one rolling
// file of at most 2 MiB without time stamp in its name, RMP logging only
// with the user's debug logs), the main-run-loop switches, and the Wi-Fi
// video settings.
void writeKmsdkSettings(fnd::UserDefaults& defaults, const std::filesystem::path& cachesFolder, bool debugLogs,
                        bool tablet);

// Before every video call: without a front camera lip sync is switched off.
void updateVideoCallSettings(fnd::UserDefaults& defaults, bool hasFrontCamera);

// Follows the network monitor: a status differing from the last one seen
// applies the Wi-Fi (1) or cellular (2) settings, other statuses none; a
// repeated status changes nothing. Starts having seen status 0.
class VideoSettingsFollower {
 public:
  // Returns whether settings were written.
  bool networkStatusChanged(fnd::UserDefaults& defaults, int status, bool tablet);

 private:
  int lastStatus_ = 0;
};

}  // namespace calls
