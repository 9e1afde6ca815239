// KillSwitch: retiring an application version or forcing an update by a text
// file on a content-delivery location named after the bundle identifier, and
// starting the analytics reporter with an identifier fetched the same way.
// Retirement is one-way: a marker file "tmp/EOL.txt" makes it permanent and
// later checks show the end-of-life alert without fetching.
//
// The fetches block the calling (main) thread, each bounded by a short idle
// time-out so that a stalled network cannot freeze the launch; a failed
// fetch means "no action". Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fnd/clock.h"
#include "ui/alert_view.h"

namespace shell {

class KillSwitch : public ui::AlertViewDelegate, public std::enable_shared_from_this<KillSwitch> {
 public:
  // The idle time-out of each fetch.
  static constexpr fnd::Ms kFetchTimeout{5000};
  // A reply longer than this is treated as a failed fetch.
  static constexpr size_t kMaxFileSize = 4096;

  static std::shared_ptr<KillSwitch> sharedManager();

  // The end-of-life check: at launch and on each return to the foreground.
  static void CheckForEOL();
  // The analytics start: once at launch.
  static void StartAnalytics();

  static bool CheckForFile();
  static void createAFileInTMP();
  static void ShowEOLAlert();
  static void ShowUpdateAlert();
  static std::filesystem::path markerPath();  // <home>/tmp/EOL.txt

  bool isEOL() const { return isEOL_; }
  void setIsEOL(bool eol) { isEOL_ = eol; }
  std::shared_ptr<ui::AlertView> EOLAlertView() const { return EOLAlertView_; }

  // The text of a remote file, trimmed of white space and line ends at both
  // ends; nothing when the fetch failed, the status was not 200, or the
  // reply was longer than kMaxFileSize.
  static std::optional<std::string> fetchText(const std::string& url);
  // The leading decimal number of a text (after white space, with an
  // optional sign), 0 when there is none; saturates at the int limits.
  static int decimalValue(const std::string& text);

  // ---- test knobs ----
  // What the "View Now" button ends the process with (default std::exit).
  static void setExitHook(std::function<void(int)> hook);
  static void setFetchTimeout(fnd::Ms timeout);
  static void resetForTesting();

  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 private:
  bool isEOL_ = false;
  std::shared_ptr<ui::AlertView> EOLAlertView_;
  std::shared_ptr<ui::AlertView> updateAlertView_;
};

}  // namespace shell
