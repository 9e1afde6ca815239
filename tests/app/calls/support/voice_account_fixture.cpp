// The voice account tests' fixture.
#include "voice_account_fixture.h"

#include <cstdlib>

#include "base/app_preferences.h"
#include "calls/kmedia_configuration_loaders.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"

namespace calls_test {

namespace {

// Upper bound for one wait, not a delay: runUntil returns as soon as its condition holds, so only
// a condition that never comes true uses all of it.
constexpr fnd::Ms kVoiceWaitLimit{10000};

// The fixture observes exactly these names, a changed and an error one for each loader. A
// notification missing from this list is not recorded, so waitForNotifications cannot count it.
const char* const kVoiceNotificationNames[] = {
    calls::KMediaCallForwardingConfigurationLoader::kChangedNotification,
    calls::KMediaCallForwardingConfigurationLoader::kErrorNotification,
    calls::KMediaVoicemailConfigurationLoader::kChangedNotification,
    calls::KMediaVoicemailConfigurationLoader::kErrorNotification,
};

// Called at both ends of a test, because preferences, stored defaults and bundle overrides are
// process-wide and would otherwise leak between tests.
void resetVoiceSharedState() {
  base::VLAppPreferences::dispose();
  fnd::UserDefaults::standard().resetPersistentDomain();
  fnd::Bundle::resetOverrides();
}

}  // namespace

// Gives -1 both when "error" is missing and when it holds something other than an fnd::Error.
long RecordedVoiceNotification::errorCode() const {
  auto error = userInfo.get("error").asObjectOf<fnd::Error>();
  return error ? error->code() : -1;
}

void VoiceAccountFixture::SetUp() {
  resetVoiceSharedState();
  const char* lang = std::getenv("LANG");
  hadLang_ = lang != nullptr;
  // Copied before useLocale runs, since setenv and unsetenv may invalidate the pointer getenv
  // returned.
  if (lang) savedLang_ = lang;
  useLocale("en_US.UTF-8");

  voice_account_double::Account ann;
  ann.voicemail = {{"ann@example.com", true}, {"ann.work@example.com", false}};
  double_ = std::make_unique<voice_account_double::VoiceAccountDouble>(std::vector{ann});
  ASSERT_GT(double_->port(), 0);
  // Has to follow resetVoiceSharedState, which disposes the shared preferences object this host is
  // set on.
  base::VLAppPreferences::sharedPreferences()->setVoiceWebappServer(double_->host());
  // Redirects to 127.0.0.1 stay inside the service.
  fnd::Bundle::setLocalized("URLs", "korvi.example", "127.0.0.1");

  credentials_ = std::make_shared<FakeVoiceCredentials>();
  // The cookies as the call manager keeps them, with their attribute tails.
  credentials_->credentials = fnd::Dict{{"username", "ann"},
                                        {"kCookie", "kv; path=/; domain=.korvi.example"},
                                        {"tCookie", "tv; path=/; domain=.korvi.example"}};

  auto& center = fnd::NotificationCenter::defaultCenter();
  for (const char* name : kVoiceNotificationNames) {
    // The callback captures this, so the handle must not outlive the fixture; TearDown clears
    // handles_ before anything else.
    handles_.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
                            notifications_.push_back({n.name, n.userInfo});
                          }));
  }
}

void VoiceAccountFixture::TearDown() {
  handles_.clear();
  double_.reset();
  // A cancelled connection may still have events queued on the loop.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // Comes after the turn of the loop, so events still queued there run before the preferences and
  // overrides are cleared.
  resetVoiceSharedState();
  if (hadLang_) {
    setenv("LANG", savedLang_->c_str(), 1);
  } else {
    unsetenv("LANG");
  }
}

void VoiceAccountFixture::useLocale(const char* name) {
  // LC_ALL takes precedence over LANG, so with it set the chosen locale would have no effect.
  unsetenv("LC_ALL");
  setenv("LANG", name, 1);
}

bool VoiceAccountFixture::waitFor(const std::function<bool()>& done) {
  return fnd::RunLoop::main().runUntil(done, kVoiceWaitLimit);
}

// Counts from the start of the test, not from this call: with two already recorded, waiting for
// one more takes n = 3.
bool VoiceAccountFixture::waitForNotifications(size_t n) {
  return waitFor([&] { return notifications_.size() >= n; });
}

std::vector<std::string> VoiceAccountFixture::notificationNames() const {
  std::vector<std::string> names;
  for (const auto& n : notifications_) names.push_back(n.name);
  return names;
}

std::vector<std::string> VoiceAccountFixture::requestLines() const {
  std::vector<std::string> lines;
  for (const auto& request : double_->requests()) lines.push_back(request.method + " " + request.route);
  return lines;
}

}  // namespace calls_test
