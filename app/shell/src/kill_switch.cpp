/*
 * Finds out whether the program is discontinued or must be updated, by weighing a small text file
 * from a server against a value in the bundle's info, and starts the analytics session from
 * another such file. CheckForEOL looks for the local marker first and fetches if there is none;
 * the text EOL writes the marker and shows the discontinued alert, while other text is read as a
 * number. The static methods reach the state through sharedManager, which is also the alerts'
 * delegate, so a press comes back to clickedButtonAtIndex. Fetches are synchronous and hold up
 * their caller.
 */
#include "shell/kill_switch.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "fnd/http.h"
#include "fnd/paths.h"
#include "shell/analytics.h"
#include "shell/remote_hosts.h"
#include "ui/application.h"

namespace shell {

namespace {

// An empty hook means clickedButtonAtIndex ends the process with std::exit.
std::function<void(int)>& exitHook() {
  static std::function<void(int)> hook;
  return hook;
}

fnd::Ms& fetchTimeout() {
  static fnd::Ms timeout = KillSwitch::kFetchTimeout;
  return timeout;
}

std::string infoText(const char* key) {
  const fnd::Value value = fnd::Bundle::info(key);
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

std::string bundleIdentifier() { return infoText("CFBundleIdentifier"); }

// The cast matters: isspace is undefined for a negative char, such as a UTF-8 byte where char is
// signed.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The checks' notes are for whoever reads the session log, not for the
// terminal the program was started from.
void note(const std::string& text) {
  base::KMSessionLogger::log(base::KMSessionLogger::kDefaultLogLevel, "KillSwitch", text);
}

}  // namespace

std::shared_ptr<KillSwitch> KillSwitch::sharedManager() {
  static std::mutex mutex;
  static std::shared_ptr<KillSwitch> instance;
  std::lock_guard lock(mutex);
  if (!instance) instance = std::make_shared<KillSwitch>();
  return instance;
}

std::filesystem::path KillSwitch::markerPath() { return fnd::Paths::tmp() / "EOL.txt"; }

// Presence alone counts; the content is not read. With the error_code overload a failed lookup
// reads as absent instead of throwing.
bool KillSwitch::CheckForFile() {
  std::error_code ec;
  bool exists = std::filesystem::exists(markerPath(), ec);
  sharedManager()->isEOL_ = exists;
  return exists;
}

void KillSwitch::createAFileInTMP() {
  // Set before writing, so the flag holds even if the file cannot be made, until CheckForFile next
  // looks.
  sharedManager()->isEOL_ = true;
  std::error_code ec;
  std::filesystem::create_directories(markerPath().parent_path(), ec);
  std::ofstream out(markerPath(), std::ios::binary | std::ios::trunc);
  out << "EOL";
  out.flush();
  if (!out) note("Failed to create the txt file");
}

// Returns nullopt for a failed request, a status other than 200 or a body above kMaxFileSize. An
// empty or blank body is a success with empty text, which CheckForEOL then reads as 0.
std::optional<std::string> KillSwitch::fetchText(const std::string& url) {
  fnd::HttpRequest request;
  request.url = url;
  request.timeout = fetchTimeout();
  request.handleCookies = false;
  fnd::HttpResult result = fnd::sendSynchronous(request);
  if (!result.ok() || result.status != 200 || result.body.size() > kMaxFileSize) return std::nullopt;
  std::string text = result.body;
  // A UTF-8 byte-order mark is not part of the text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Reads a leading decimal number and ignores what follows: " -12abc" gives -12, and text without
// digits gives 0.
int KillSwitch::decimalValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at 2147483648 keeps the next multiplication far from overflow, yet still
    // lets a minus sign reach INT_MIN exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void KillSwitch::CheckForEOL() {
  if (CheckForFile()) {
    ShowEOLAlert();
    return;
  }
  const std::string url = hosts::resolved(hosts::kEOLPrefix) + bundleIdentifier() + "_2012_EOL.txt";
  std::optional<std::string> text = fetchText(url);
  if (text && *text == "EOL") {
    createAFileInTMP();
    ShowEOLAlert();
    return;
  }
  const std::string appValue = infoText("KillswitchString");
  note("KillswitchString : '" + appValue + "'");
  if (appValue.empty()) {
    note("Didn't find the KillswitchString in your info plist file. Cannot force a update");
    return;
  }
  // A failed fetch counts as 0, so being offline does not force an update on a non-negative app
  // value. With 5 in the bundle, a file saying 7 brings the update alert and one saying 5 does
  // not.
  const int eolValue = text ? decimalValue(*text) : 0;
  note("EOLVal : " + std::to_string(eolValue));
  if (decimalValue(appValue) >= eolValue) {
    note("Content of the file " + (text ? *text : std::string("(null)")));
    note("This Appl version " + infoText("CFBundleVersion"));
    return;
  }
  note("You Must Upgradenow");
  ShowUpdateAlert();
}

void KillSwitch::ShowEOLAlert() {
  auto self = sharedManager();
  std::string message = "Thanks for using " + infoText("CFBundleDisplayName") +
                        ". This app has been discontinued, but check out our other Korvi! apps.";
  self->EOLAlertView_ = ui::AlertView::create("Important Update", message, self, std::nullopt, {"View Now"});
  self->EOLAlertView_->show();
}

void KillSwitch::ShowUpdateAlert() {
  auto self = sharedManager();
  self->updateAlertView_ = ui::AlertView::create("Force Update", "There is a Newer Version you must update now.", self,
                                                 std::nullopt, {"Update Now"});
  self->updateAlertView_->show();
}

void KillSwitch::clickedButtonAtIndex(ui::AlertView& alert, int) {
  if (EOLAlertView_.get() != &alert) return;  // "Update Now" only dismisses
  note("Found the EOL Alert");
  ui::Application::shared().openURL("http://" + hosts::resolved(hosts::kMobileWebServices) + "/mobileapps/?intl=en_US");
  if (exitHook()) {
    exitHook()(0);
  } else {
    std::exit(0);
  }
}

void KillSwitch::StartAnalytics() {
  const std::string url = hosts::resolved(hosts::kAnalyticsPrefix) + bundleIdentifier() + ".txt";
  std::optional<std::string> identifier = fetchText(url);
  // Empty text is turned into nullopt, and the session starts even without an identifier.
  if (!identifier || identifier->empty()) {
    note("Analytics: no identifier at " + url);
    identifier.reset();
  }
  note("Analytics identifier: " + (identifier ? *identifier : std::string("(none)")));
  Analytics& analytics = Analytics::shared();
  analytics.setAppVersion(infoText("CFBundleVersion"));
  analytics.startSession(identifier);
  analytics.setUserID(deviceUniqueGlobalIdentifier());
  note("Analytics: location checking is off");
}

void KillSwitch::setExitHook(std::function<void(int)> hook) { exitHook() = std::move(hook); }
void KillSwitch::setFetchTimeout(fnd::Ms timeout) { fetchTimeout() = timeout; }

// The marker file is not removed, so the next CheckForFile can set isEOL_ again.
void KillSwitch::resetForTesting() {
  auto self = sharedManager();
  self->isEOL_ = false;
  self->EOLAlertView_.reset();
  self->updateAlertView_.reset();
  exitHook() = nullptr;
  fetchTimeout() = kFetchTimeout;
}

}  // namespace shell
