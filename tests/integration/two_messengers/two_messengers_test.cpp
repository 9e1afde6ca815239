// Two messenger programs calling and writing each other in real time, each
// driven line by line (--control) in a home of its own: ann and bob on one
// messenger double serving both (each listing the other, told apart by the K
// cookie of their own token-login double), each with a voice account double
// following kamailio's call log; kamailio as registrar,
// proxy and call server (bob's number routed to bob), the STUN and relay
// doubles. ann's microphone plays a 1 kHz tone file and bob's a 600 Hz one;
// each speaker is written to a WAV file, and each program's keypad tones to a
// file beside it, which the test listens to. Both sides work the call
// screens' controls; a call to bob before he signs in and a declined call say
// why they ended, and the first is in both sides' Recents. ann's camera
// screen shows her synthetic camera, whose picture the test reads in her
// window's PNG. The programs are stopped by their process ids.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/camera.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "kamailio_peer.h"
#include "peer_process.h"
#include "source_tree.h"
#include "two_messengers_picture.h"
#include "two_messengers_sound.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBobsNumber = "15550100";
// bob's K cookie, which tells his requests from ann's ("kv") on the one service.
constexpr const char* kBobsCookie = "kv-bob";
constexpr const char* kPassword = "secret";
constexpr int kAnswerLimitMs = 120000;
constexpr int kMediaTimeoutMs = 10000;
// Each side's tone stands 20 dB over the rest of what the other hears (the
// voice codec leaves about 30 dB on a steady tone).
constexpr double kToneGoalDb = 20;
// Each tone of a keypad key's pair carries about half of what the keypad file
// holds (-3 dB); a missing tone is far under it.
constexpr double kKeyToneShareDb = -6;

std::string twoReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Service = callrig::serving_process;

// One messenger program under control.
class Messenger {
 public:
  Messenger(std::string user, fs::path home) : user_(std::move(user)), home_(std::move(home)) {}
  const std::string& user() const { return user_; }
  fs::path appHome() const { return home_ / ".local" / "share" / "messenger"; }
  fs::path speaker() const { return home_ / (user_ + ".wav"); }
  // The keypads' tones, which the program writes beside its speaker's file.
  fs::path keypadTones() const { return home_ / (user_ + "-keypad.wav"); }
  fs::path sessionLog() const { return appHome() / "Library" / "Caches" / "session.log"; }

  bool start(const std::vector<std::string>& options) {
    const fs::path& home = home_;
    fs::create_directories(home);
    options_ = options;
    std::vector<std::string> args = {"HOME=" + home.string(), MESSENGER_PROGRAM, "--user", user_, "--control"};
    args.insert(args.end(), options.begin(), options.end());
    return process_.start("/usr/bin/env", args, (home / "messenger.log").string());
  }
  // Stops the program and starts it again on the same home, with the
  // options it had and `more`.
  bool restart(const std::vector<std::string>& more) {
    process_.stop();
    std::vector<std::string> options = options_;
    options.insert(options.end(), more.begin(), more.end());
    return start(options);
  }
  // Sends one command; its answer (after "[control] "), or "no answer".
  std::string command(const std::string& line, int timeoutMs = kAnswerLimitMs) {
    process_.send(line);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      if (!process_.read_line(text, 200)) continue;
      if (text.rfind("[control] ", 0) == 0) return text.substr(10);
      said_.push_back(text);
    }
    return "no answer";
  }
  // The state line's field ("status", "type", "duration", "recents").
  std::string state(const std::string& field) {
    const std::string line = command("state");
    lastState_ = line;
    const size_t at = line.find(" " + field + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + field.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  }
  // Polls the state until the field is `value`, within the limit.
  bool waitState(const std::string& field, const std::string& value, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (state(field) == value) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Taps until the button is on (buttons wait for the call to start).
  std::string tapWhenOn(const std::string& label, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string answer;
    do {
      answer = command("tap " + label);
      if (answer != "error off " + label) return answer;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return answer;
  }
  bool waitRecents(const std::string& row, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (state("recents").find(row) != std::string::npos) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }
  // The lines the program has said so far (read while commands are answered).
  size_t saidCount() const { return said_.size(); }
  // Whether a line said after the first `from` starts with `prefix`.
  bool saidSince(size_t from, const std::string& prefix) const { return saidAt(from, prefix) < said_.size(); }
  const std::string& said(size_t index) const { return said_[index]; }
  // The first line from `from` on that starts with `prefix`; saidCount() when none.
  size_t saidAt(size_t from, const std::string& prefix) const {
    for (size_t i = from; i < said_.size(); ++i)
      if (said_[i].rfind(prefix, 0) == 0) return i;
    return said_.size();
  }
  // The last line said that starts with `prefix`, without the prefix.
  std::string saidLast(const std::string& prefix) const {
    for (auto it = said_.rbegin(); it != said_.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return it->substr(prefix.size());
    return {};
  }
  void stop() { process_.stop(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& lastState() const { return lastState_; }
  std::string output() const {
    std::string all;
    for (const auto& l : said_) all += l + "\n";
    return all + twoReadText(home_ / "messenger.log");
  }

 private:
  std::string user_;
  fs::path home_;
  callrig::peer_process process_;
  std::vector<std::string> said_;
  std::string lastState_;
  std::vector<std::string> options_;
};

class TwoMessengers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!sttest::KamailioPeer::installed() || !twosound::haveSox()) {
      skipped_ = true;
      return;
    }
    rig_ = std::make_unique<Rig>();
    rig_->ready = rig_->start();
  }
  static void TearDownTestSuite() {
    // TWO_MESSENGERS_KEEP=DIR keeps the homes, logs and sound files there.
    if (const char* keep = std::getenv("TWO_MESSENGERS_KEEP"); keep && rig_) {
      rig_->ann.stop();
      rig_->bob.stop();
      std::error_code error;
      fs::copy(rig_->root, fs::path(keep) / "rig", fs::copy_options::recursive | fs::copy_options::overwrite_existing,
               error);
    }
    rig_.reset();
  }
  void SetUp() override {
    if (skipped_) GTEST_SKIP() << "kamailio or sox is not installed";
    ASSERT_TRUE(rig_ && rig_->ready) << (rig_ ? rig_->why : "");
  }
  void TearDown() override {
    if (HasFailure() && rig_) {
      std::printf("---- ann\n%s\n---- bob\n%s\n", rig_->ann.output().c_str(), rig_->bob.output().c_str());
      for (const Messenger* m : {&rig_->ann, &rig_->bob}) {
        const std::string log = twoReadText(m->sessionLog());
        std::printf("---- %s's session log (end)\n%s\n", m->user().c_str(),
                    log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
      }
    }
  }

  struct Rig {
    fs::path root = fnd::Paths::home() / ("two-messengers-" + std::to_string(::getpid()));
    sttest::KamailioPeer proxy;
    Service stun, relay, content, messenger, fileRelay, pictures;
    Service annLogin, bobLogin, annVoice, bobVoice;
    Messenger ann{"ann", root / "ann"}, bob{"bob", root / "bob"};
    bool ready = false;
    std::string why;

    fs::path kamailioLog() const { return fnd::Paths::tmp() / ("kamailio-" + std::to_string(::getpid())) / "kamailio.log"; }

    bool fail(const std::string& what) {
      why = what;
      return false;
    }
    bool start() {
      fs::remove_all(root);
      fs::create_directories(root);
      proxy.defines = {"SDK_LOGIN", "WITH_CALL_LOG", "WITH_NUMBERS", std::string("NUMBER=\"") + kBobsNumber + "\"",
                       "NUMBER_OWNER=\"bob\""};
      proxy.call_server = true;
      if (!proxy.start()) return fail("kamailio did not start");
      if (!stun.start(STUN_DOUBLE_PROGRAM, {}, root / "stun.log")) return fail("no STUN double");
      if (!relay.start(RELAY_DOUBLE_PROGRAM, {}, root / "relay.log")) return fail("no relay double");
      if (!content.start(CONTENT_DOUBLE_PROGRAM, {}, root / "content.log")) return fail("no content double");
      if (!fileRelay.start(TWO_FILE_RELAY_PROGRAM, {}, root / "file-relay.log")) return fail("no file relay double");
      if (!pictures.start(TWO_DISPLAY_IMAGE_PROGRAM, {"--folder", (root / "display-images").string()},
                          root / "display-image.log"))
        return fail("no display-image double");
      const fs::path annTone = root / "ann-1khz.wav", bobTone = root / "bob-600hz.wav";
      if (!twosound::makeTone(annTone, 1000) || !twosound::makeTone(bobTone, 600)) return fail("sox made no tone");
      // One service for both, bob's requests told by his K cookie.
      if (!messenger.start(MESSENGER_DOUBLE_PROGRAM,
                           {"--user", "ann", "--buddy", "bob", "--push-port", "0", "--user", "bob", "--k",
                            kBobsCookie, "--buddy", "ann"},
                           root / "messenger-double.log", 2))
        return fail("no messenger double");
      return startUser(ann, "kv", annLogin, annVoice, annTone, {}) &&
             startUser(bob, kBobsCookie, bobLogin, bobVoice, bobTone, {"--number", kBobsNumber});
    }
    bool startUser(Messenger& m, const std::string& cookie, Service& login, Service& voice, const fs::path& tone,
                   const std::vector<std::string>& voiceOptions) {
      const fs::path home = root / m.user();
      fs::create_directories(m.appHome());
      if (!login.start(TOKEN_LOGIN_DOUBLE_PROGRAM,
                       {"--user", m.user(), "--password", kPassword, "--k", cookie, "--cert-dir",
                        (home / "cert").string()},
                       home / "login.log", 2))
        return fail("no token-login double for " + m.user());
      std::vector<std::string> voiceArgs = {"--user", m.user(), "--k", cookie, "--sip-log", kamailioLog().string()};
      voiceArgs.insert(voiceArgs.end(), voiceOptions.begin(), voiceOptions.end());
      if (!voice.start(VOICE_ACCOUNT_DOUBLE_PROGRAM, voiceArgs, home / "voice.log"))
        return fail("no voice account double for " + m.user());
      seedRelay(m.appHome());
      // The photos each can send from the photo library.
      std::error_code copied;
      fs::create_directories(m.appHome() / "Pictures");
      for (const auto& photo : fs::directory_iterator(testsupport::sourcePath("tools/demo_pictures")))
        fs::copy_file(photo.path(), m.appHome() / "Pictures" / photo.path().filename(),
                      fs::copy_options::overwrite_existing, copied);
      const std::string loopback = "127.0.0.1:";
      return m.start({"--messenger-host", loopback + messenger.lines[0], "--login-host", loopback + login.lines[0],
                            "--ca-file", login.lines[1], "--content-host", loopback + content.lines[0],
                            "--relay-host", loopback + fileRelay.lines[0], "--display-image-host",
                            loopback + pictures.lines[0], "--push-host", loopback + messenger.lines[1],
                            "--call-host", loopback + std::to_string(proxy.port()),
                            "--sip-host", loopback + std::to_string(proxy.port()), "--stun-host",
                            stunServer(), "--voice-host", loopback + voice.lines[0], "--call-log-host",
                            loopback + voice.lines[0], "--capture-device", "wav:" + tone.string(),
                            "--render-device", "wav:" + m.speaker().string(), "--camera", "synthetic:0",
                            "--back-camera", "synthetic:1", "--phone-calls", "--png", (home / "exit.png").string()}) ||
             fail("messenger did not start for " + m.user());
    }
    // The STUN double names its primary address last on its first line.
    std::string stunServer() const { return stun.lines[0].substr(stun.lines[0].rfind(' ') + 1); }
    // The media relay and the SDK's login timing in the program's own
    // preferences (no option names them).
    void seedRelay(const fs::path& appHome) {
      const fs::path previous = fnd::Paths::home();
      fnd::Paths::setHome(appHome);
      const int port = std::atoi(relay.lines[0].c_str() + relay.lines[0].rfind(':') + 1);
      auto& prefs = fnd::UserDefaults::standard();
      prefs.set("CsTurnServerPort", fnd::Value(port));
      prefs.set("CsTurnPortStr", fnd::Value(std::to_string(port)));
      prefs.set("CsTurnPort", fnd::Value(port));
      prefs.set("LoginPinholeDuration", fnd::Value(240));
      prefs.set("CsReloginTimeCap", fnd::Value(0));
      // A call that hears nothing from the other side ends after 10 s
      // instead of 30 s (longer than the longest gap between RTCP reports).
      prefs.set("CsMediaTimeout", fnd::Value(kMediaTimeoutMs));
      prefs.synchronize();
      fnd::Paths::setHome(previous);
    }
    ~Rig() {
      ann.stop();
      bob.stop();
    }
  };

  // Signs the user in on the sign-in screen and waits for the buddy's row.
  static void signIn(Messenger& m, const std::string& buddy) {
    ASSERT_EQ(m.command("wait Password 60"), "ok") << m.user();
    ASSERT_EQ(m.command("tap Password"), "ok");
    ASSERT_EQ(m.command(std::string("type ") + kPassword), "ok");
    ASSERT_EQ(m.command("tap Sign In"), "ok");
    ASSERT_EQ(m.command("wait " + buddy + " 90"), "ok") << m.user() << " has no row for " << buddy;
  }

  // The last keypad tone the user's program played (a tap plays a tenth of
  // a second): the share of each of the key's two frequencies, in dB.
  static std::pair<double, double> lastKeyTone(const Messenger& m, double low, double high) {
    const auto tone = twosound::lastSeconds(m.keypadTones(), 0.1);
    return {twosound::toneShareDb(tone, low), twosound::toneShareDb(tone, high)};
  }
  // The caller calls the other from the other's row's swipe menu ("Voice"
  // or "Video").
  static void callFromTheSwipeMenu(Messenger& caller, const std::string& callee, const char* kind) {
    ASSERT_EQ(caller.command("tap Contacts"), "ok");
    ASSERT_EQ(caller.command("swipe " + callee), "ok");
    ASSERT_EQ(caller.command(std::string("tap ") + kind), "ok");
  }
  static void annCallsBob(Messenger& ann, const char* kind) { callFromTheSwipeMenu(ann, "bob", kind); }
  // Waits for the alert that says why a call ended, and closes it.
  static void expectEndAlert(Messenger& m, const std::string& text) {
    EXPECT_EQ(m.command("wait " + text + " 30"), "ok") << m.user() << " was not told: " << text;
    EXPECT_EQ(m.command("tap Continue"), "ok");
  }

  // Polls `done` until it holds, within the limit (a bound for a loaded
  // machine, not a time the test needs).
  template <typename Done>
  static bool until(Done done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }
  // Waits until the speaker's file holds `seconds` more sound than `from`
  // (what it held before).
  static bool soundGrows(const Messenger& m, double from, double seconds, std::chrono::seconds limit = 60s) {
    return until([&] { return twosound::lengthSeconds(m.speaker()) >= from + seconds; }, limit);
  }

  // The conversation with the other, from the Contacts tab.
  static void openConversation(Messenger& m, const std::string& other) {
    ASSERT_EQ(m.command("ready Contacts 60"), "ok") << m.user();
    ASSERT_EQ(m.command("tap Contacts"), "ok");
    ASSERT_EQ(m.command("ready " + other + " 60"), "ok") << m.user();
    ASSERT_EQ(m.command("tap " + other), "ok");
    ASSERT_EQ(m.command("wait Conversation with " + other + " 30"), "ok") << m.user();
  }
  // The conversation's media panel, from its options (Send Photo), and the
  // panel's row `row` tapped.
  static void tapMediaPanelRow(Messenger& m, const std::string& row) {
    // The contact-options button, tapped until its sheet shows Send Photo (a
    // tap while the conversation still moves in opens nothing).
    ASSERT_TRUE(until([&] {
      if (m.command("ready Send Photo 2") == "ok") return true;
      m.command("tapat 290 42");
      return false;
    })) << m.user();
    ASSERT_TRUE(until([&] { return m.command("tap Send Photo") == "ok"; })) << m.user();
    ASSERT_TRUE(until([&] { return m.command("tap " + row) == "ok"; })) << m.user();
  }
  // The camera screen from the conversation's media panel: its Cancel takes
  // a tap, and its shutter once the camera's first picture shows.
  static void openCameraScreen(Messenger& m) {
    ASSERT_NO_FATAL_FAILURE(tapMediaPanelRow(m, "Take Photo or Video"));
    ASSERT_EQ(m.command("ready Cancel 30"), "ok") << m.user() << ": no camera screen";
    ASSERT_EQ(m.command("ready Shutter 60"), "ok") << m.user() << ": no picture from the camera";
  }
  // Back from the conversation to the Contacts tab, with the other's row.
  static void backToContacts(Messenger& m, const std::string& other) {
    ASSERT_EQ(m.command("tapat 40 42"), "ok");  // the back button
    ASSERT_EQ(m.command("ready Contacts 30"), "ok") << m.user();
    ASSERT_EQ(m.command("tap Contacts"), "ok");
    ASSERT_EQ(m.command("wait " + other + " 60"), "ok") << m.user();
  }
  // The user's own picture's editor: the picture on the availability bar,
  // tapped until the editor opens (the bar takes no tap while it connects).
  static void openOwnPictureEditor(Messenger& m) {
    ASSERT_TRUE(until(
        [&] {
          if (m.command("ready Choose Existing Photo 2") == "ok") return true;
          m.command("tapat 21 81");
          return false;
        },
        60s))
        << m.user() << "'s status screen did not open";
  }
  // A photo of the library sent from the conversation's media panel.
  static void sendPhoto(Messenger& m, const std::string& photo) {
    tapMediaPanelRow(m, "Choose Existing");
    ASSERT_TRUE(until([&] { return m.command("tap " + photo) == "ok"; })) << m.user();
  }
  // The receiver accepts the offer in front of the window and opens the photo.
  // The seconds from the Accept to the received photo's bubble are printed:
  // a figure for a person to read, not judged.
  static void acceptAndOpen(Messenger& m) {
    ASSERT_TRUE(until([&] { return m.command("alert") == "ok Incoming File Transfer"; }, 60s))
        << m.user() << ": " << m.command("alert");
    const auto accepted = std::chrono::steady_clock::now();
    ASSERT_EQ(m.command("tap Accept"), "ok");
    ASSERT_EQ(m.command("wait Received Image.jpg 60"), "ok") << m.user() << " got no photo";
    printFigure(m.user() + ": the photo (" + m.saidLast("[messenger] file Image.jpg from ") + ") shown after Accept",
                accepted);
  }
  static void printFigure(const std::string& what, std::chrono::steady_clock::time_point since,
                          std::chrono::steady_clock::time_point to = std::chrono::steady_clock::now()) {
    const std::chrono::duration<double> took = to - since;
    std::printf("[ figure   ] %s: %.1f s\n", what.c_str(), took.count());
  }
  // After a restart the photo's picture is decoded away from the window's
  // thread as the conversation opens: a tap on its placeholder opens
  // nothing, so it is tapped again until the picture has come.
  // The photo's picture is decoded away from the window's thread (after a
  // restart, as the conversation opens): one tap, kept while the picture is
  // decoded, opens the viewer when it comes.
  static void openPhoto(Messenger& m, const std::string& line = "Received Image.jpg") {
    ASSERT_EQ(m.command("ready " + line + " 60"), "ok") << m.user();
    ASSERT_EQ(m.command("tap " + line), "ok") << m.user();
    ASSERT_EQ(m.command("wait Done 60"), "ok") << m.user() << ": the photo did not open (" << line << "); "
                                               << m.command("alert");
    ASSERT_EQ(m.command("tap Done"), "ok");
    ASSERT_EQ(m.command("gone Done 30"), "ok") << m.user();
  }
  // After a restart: the conversation with the other, which the program
  // opens where it was left, or from the Messages tab.
  static void reopenConversation(Messenger& m, const std::string& other) {
    bool inConversation = false;
    ASSERT_TRUE(until(
        [&] {
          inConversation = m.command("wait Conversation with " + other + " 1") == "ok";
          return inConversation || m.command("ready Messages 1") == "ok";
        },
        90s))
        << m.user();
    if (inConversation) return;
    ASSERT_EQ(m.command("tap Messages"), "ok");
    ASSERT_EQ(m.command("ready " + other + " 60"), "ok") << m.user();
    ASSERT_EQ(m.command("tap " + other), "ok");
  }
  // The photos the user's saved records keep as received and as sent.
  static std::pair<size_t, size_t> keptPhotos(const Messenger& m) {
    std::ifstream in(m.appHome() / "Library" / "Preferences" / "preferences.json");
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    const std::string key = "receivedFiles_" + m.user();
    if (doc.is_discarded() || !doc.contains("values") || !doc["values"].contains(key)) return {0, 0};
    size_t received = 0, sent = 0;
    for (const auto& record : doc["values"][key].value("value", nlohmann::json::array())) {
      const nlohmann::json fields = record.value("value", nlohmann::json::object());
      const bool local = fields.contains("local") && fields["local"].value("value", false);
      ++(local ? sent : received);
    }
    return {received, sent};
  }

  static inline bool skipped_ = false;
  static inline std::unique_ptr<Rig> rig_;
};

TEST_F(TwoMessengers, BothSignInOnTheirScreensAndTheProxyRegistersBoth) {
  signIn(rig_->ann, "bob");
  // bob's program has not signed in: the proxy knows no bob, and ann's
  // screen says so instead of vanishing.
  Messenger& ann = rig_->ann;
  ASSERT_EQ(ann.command("swipe bob"), "ok");
  ASSERT_EQ(ann.command("tap Voice"), "ok");
  expectEndAlert(ann, "bob is not signed in and cannot take calls right now.");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  signIn(rig_->bob, "ann");
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::string log;
  while (std::chrono::steady_clock::now() < end) {
    log = twoReadText(rig_->kamailioLog());
    if (log.find("sdk register saved ann") != std::string::npos && log.find("sdk register saved bob") != std::string::npos)
      break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_NE(log.find("sdk register saved ann"), std::string::npos);
  EXPECT_NE(log.find("sdk register saved bob"), std::string::npos);
  // The refused call's INVITE ended with the refusal: a CANCEL after it
  // would go unanswered, and its time-out would sign ann in again in the
  // middle of her next call.
  EXPECT_EQ(log.find("request CANCEL"), std::string::npos);

  // The call bob could not take is ann's missed call in his Recents once he
  // has signed in, and her outgoing one in hers.
  EXPECT_TRUE(rig_->bob.waitRecents("ann,missed,voice,1")) << rig_->bob.state("recents");
  EXPECT_TRUE(ann.waitRecents("bob,outgoing,voice,1")) << ann.state("recents");
}

// On the one service what each writes reaches the other's conversation, and
// ann's sign-out and sign-in show on bob's presence dot of her row. Both end
// on the Contacts tab, where the calls start.
TEST_F(TwoMessengers, WhatEachWritesReachesTheOtherAndPresenceFollowsASignOut) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  ASSERT_EQ(bob.command("tap Contacts"), "ok");
  // Both signed in: each sees the other available.
  EXPECT_TRUE(until([&] { return bob.command("dot ann") == "ok available"; })) << bob.command("dot ann");
  EXPECT_TRUE(until([&] { return ann.command("dot bob") == "ok available"; })) << ann.command("dot bob");

  // bob writes from ann's conversation (a tap on her row; its text field at
  // the foot of the phone's window, sent with the keyboard's Send).
  ASSERT_EQ(bob.command("tap ann"), "ok");
  ASSERT_EQ(bob.command("tapat 160 447"), "ok");
  ASSERT_EQ(bob.command("type Hello ann, bob here"), "ok");
  ASSERT_EQ(bob.command("return"), "ok");
  // It reaches ann: her Messages list has bob's conversation, with the line.
  ASSERT_EQ(ann.command("tap Messages"), "ok");
  ASSERT_EQ(ann.command("wait bob 60"), "ok") << "no conversation with bob came";
  ASSERT_EQ(ann.command("tap bob"), "ok");
  EXPECT_EQ(ann.command("wait Hello ann, bob here 30"), "ok") << "bob's line did not reach ann";
  // ann answers in it; bob's open conversation shows the answer.
  ASSERT_EQ(ann.command("tapat 160 447"), "ok");
  ASSERT_EQ(ann.command("type Hi bob, ann here"), "ok");
  ASSERT_EQ(ann.command("return"), "ok");
  EXPECT_EQ(bob.command("wait Hi bob, ann here 60"), "ok") << "ann's line did not reach bob";

  // Back to the tabs (the back button at the top left).
  for (Messenger* m : {&ann, &bob}) {
    ASSERT_EQ(m->command("tapat 40 42"), "ok");
    ASSERT_EQ(m->command("ready Contacts 30"), "ok") << m->user();
    ASSERT_EQ(m->command("tap Contacts"), "ok");
  }
  // ann signs out (at the foot of the settings): bob's dot of her turns
  // offline; she signs in again: available.
  ASSERT_EQ(ann.command("tap Settings"), "ok");
  for (int i = 0; i < 5 && ann.command("ready Sign Out 1") != "ok"; ++i)
    ASSERT_EQ(ann.command("drag 160 300 -600"), "ok");
  ASSERT_EQ(ann.command("tap Sign Out"), "ok");
  EXPECT_TRUE(until([&] { return bob.command("dot ann") == "ok offline"; }, 60s)) << bob.command("dot ann");
  ASSERT_EQ(ann.command("wait Password 60"), "ok");
  ASSERT_EQ(ann.command("tap Password"), "ok");
  ASSERT_EQ(ann.command(std::string("type ") + kPassword), "ok");
  ASSERT_EQ(ann.command("tap Sign In"), "ok");
  EXPECT_TRUE(until([&] { return bob.command("dot ann") == "ok available"; }, 60s)) << bob.command("dot ann");
  ASSERT_EQ(ann.command("ready Contacts 90"), "ok");
  ASSERT_EQ(ann.command("tap Contacts"), "ok");
  ASSERT_EQ(ann.command("wait bob 60"), "ok");
}

// Each sends the other a photo from the conversation's options (Send Photo,
// then one of the photo library's pictures): the other accepts the offer and
// opens the photo that came; after both programs start again each still
// opens the photo it received and the one it sent. Both end on the Contacts
// tab.
TEST_F(TwoMessengers, EachSendsTheOtherAPhotoThatOpensThereAlsoAfterARestart) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  openConversation(bob, "ann");
  openConversation(ann, "bob");
  sendPhoto(bob, "photo-sunset.png");
  acceptAndOpen(ann);
  EXPECT_EQ(bob.command("wait Sent Image.jpg 60"), "ok") << "bob's photo did not go";
  openPhoto(ann);
  sendPhoto(ann, "photo-portrait.png");
  acceptAndOpen(bob);
  EXPECT_EQ(ann.command("wait Sent Image.jpg 60"), "ok") << "ann's photo did not go";
  openPhoto(bob);

  // Both programs again, on their saved sessions.
  for (Messenger* m : {&ann, &bob}) ASSERT_TRUE(m->restart({})) << m->user();
  for (auto [m, other] : {std::pair{&ann, "bob"}, std::pair{&bob, "ann"}}) {
    reopenConversation(*m, other);
    openPhoto(*m);
    openPhoto(*m, "Sent Image.jpg");  // one's own photo, kept as it went
    ASSERT_EQ(m->command("tapat 40 42"), "ok");  // back to the tabs
    ASSERT_EQ(m->command("ready Contacts 30"), "ok") << m->user();
    ASSERT_EQ(m->command("tap Contacts"), "ok");
    ASSERT_EQ(m->command("wait " + std::string(other) + " 60"), "ok") << m->user();
  }
}

// ann chooses a new picture of her own on her My Status screen: bob's
// program, which had her old one, fetches the new one without a restart,
// from the poll that the service's push named by ann brought forward (not
// from the poll schedule alone). The seconds from her Done to his program
// having it are printed: a figure for a person to read, not judged.
TEST_F(TwoMessengers, AnnsNewPictureReachesBobsWindowWithoutARestart) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (auto [m, other] : {std::pair{&ann, "bob"}, std::pair{&bob, "ann"}}) {
    ASSERT_EQ(m->command("ready Contacts 60"), "ok") << m->user();
    ASSERT_EQ(m->command("tap Contacts"), "ok");
    ASSERT_EQ(m->command("wait " + std::string(other) + " 60"), "ok") << m->user();
  }
  // Her first picture of her own, then another in its place.
  for (const char* photo : {"photo-portrait.png", "photo-sunset.png"}) {
    SCOPED_TRACE(photo);
    ASSERT_NO_FATAL_FAILURE(openOwnPictureEditor(ann));
    // Each control is tapped once a tap would land on it; the picker closes
    // once the picked photo has come, and Done closes the screen.
    for (const std::string& step : {std::string("Choose Existing Photo"), std::string(photo)}) {
      ASSERT_EQ(ann.command("ready " + step + " 30"), "ok") << step;
      ASSERT_EQ(ann.command("tap " + step), "ok") << step;
    }
    ASSERT_EQ(ann.command(std::string("gone ") + photo + " 30"), "ok") << "the picker stays";
    ASSERT_EQ(ann.command("ready Done 30"), "ok");
    ASSERT_EQ(ann.command("tap Done"), "ok");
    ASSERT_EQ(ann.command("gone Choose Existing Photo 30"), "ok") << "the screen stays";
    const auto chosen = std::chrono::steady_clock::now();
    const size_t before = bob.saidCount();
    const size_t logged = twoReadText(bob.sessionLog()).size();
    ASSERT_TRUE(until(
        [&] {
          bob.command("alert");  // reads what the program said meanwhile
          return bob.saidSince(before, "[messenger] picture of ann: downloaded");
        },
        120s))
        << "bob's program did not fetch ann's new picture";
    const auto fetched = std::chrono::steady_clock::now();
    // The push came first and brought bob's next poll to at most 8 s after
    // his last one (his session log notes when), instead of the up to 32 s
    // of the schedule; his terminal does not show it.
    const std::string log = twoReadText(bob.sessionLog());
    const std::string pushLine = "push from ann: ";
    const size_t pushed = log.find(pushLine, std::min(logged, log.size()));
    ASSERT_NE(pushed, std::string::npos) << "no push from ann came before bob's program fetched her picture";
    const std::string did = log.substr(pushed + pushLine.size(), log.find('\n', pushed) - pushed - pushLine.size());
    EXPECT_EQ(bob.saidAt(0, "[messenger] push"), bob.saidCount()) << "a push on bob's terminal";
    int seconds = 0;
    EXPECT_TRUE(did == "polling now" || (std::sscanf(did.c_str(), "next poll in %d s", &seconds) == 1 && seconds <= 8))
        << did;
    printFigure(std::string("ann's picture (") + photo + ") in bob's window after her Done (the push: " + did + ")",
                chosen, fetched);
    ASSERT_EQ(ann.command("ready Contacts 30"), "ok");
  }
}

// bob sends ann twenty photos in a row: her window asks about one offer at a
// time, each answered before the next is asked; every photo ends received on
// her side and sent on his, and after both programs start again none of her
// lines reads failed. Both end on the Contacts tab.
TEST_F(TwoMessengers, TwentyPhotosInARowAreAskedOneAtATimeAndAllArrive) {
  constexpr size_t kPhotos = 20;
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  const auto [annReceived, annSent] = keptPhotos(ann);
  const auto [bobReceived, bobSent] = keptPhotos(bob);
  openConversation(bob, "ann");
  openConversation(ann, "bob");
  const std::string bobsBadge = bob.command("badge Messages");
  for (size_t i = 0; i < kPhotos; ++i) sendPhoto(bob, i % 2 ? "photo-sunset.png" : "photo-portrait.png");
  for (size_t i = 0; i < kPhotos; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(until([&] { return ann.command("alert") == "ok Incoming File Transfer"; }, 60s))
        << ann.command("alert");
    EXPECT_EQ(ann.command("count Incoming File Transfer"), "ok 1") << "the offers' alerts stack";
    ASSERT_EQ(ann.command("tap Accept"), "ok");
  }
  EXPECT_TRUE(until([&] { return keptPhotos(ann).first == annReceived + kPhotos; }, 120s))
      << keptPhotos(ann).first - annReceived << " photos received";
  EXPECT_TRUE(until([&] { return keptPhotos(bob).second == bobSent + kPhotos; }, 120s))
      << keptPhotos(bob).second - bobSent << " photos sent";
  EXPECT_EQ(keptPhotos(ann).second, annSent);
  EXPECT_EQ(keptPhotos(bob).first, bobReceived);
  EXPECT_EQ(ann.command("count Image.jpg failed"), "ok 0");
  // On the Messages list each row reads the last photo as it is now, and
  // bob's own photos are no unread messages of his.
  for (auto [m, line] : {std::pair{&ann, "Received Image.jpg"}, std::pair{&bob, "Sent Image.jpg"}}) {
    ASSERT_EQ(m->command("tapat 40 42"), "ok");  // back to the tabs
    ASSERT_EQ(m->command("ready Messages 30"), "ok") << m->user();
    ASSERT_EQ(m->command("tap Messages"), "ok");
    ASSERT_EQ(m->command("ready New message 30"), "ok") << m->user();
    EXPECT_EQ(m->command(std::string("wait ") + line + " 30"), "ok") << m->user();
    EXPECT_EQ(m->command("count Receiving Image.jpg"), "ok 0") << m->user();
    EXPECT_EQ(m->command("count Sending Image.jpg"), "ok 0") << m->user();
  }
  EXPECT_EQ(bob.command("badge Messages"), bobsBadge) << "bob's own photos are counted unread";

  for (Messenger* m : {&ann, &bob}) ASSERT_TRUE(m->restart({})) << m->user();
  reopenConversation(ann, "bob");
  ASSERT_EQ(ann.command("ready Received Image.jpg 60"), "ok");
  EXPECT_EQ(ann.command("count Image.jpg failed"), "ok 0");
  EXPECT_EQ(keptPhotos(ann).first, annReceived + kPhotos);
  for (auto [m, other] : {std::pair{&ann, "bob"}, std::pair{&bob, "ann"}}) {
    if (m == &bob) reopenConversation(bob, "ann");
    ASSERT_EQ(m->command("tapat 40 42"), "ok");  // back to the tabs
    ASSERT_EQ(m->command("ready Contacts 30"), "ok") << m->user();
    ASSERT_EQ(m->command("tap Contacts"), "ok");
    ASSERT_EQ(m->command("wait " + std::string(other) + " 60"), "ok") << m->user();
  }
}

TEST_F(TwoMessengers, AVoiceCallFromTheSwipeMenuCarriesBothTonesHoldsAndEnds) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  ASSERT_EQ(ann.command("swipe bob"), "ok");
  ASSERT_EQ(ann.command("tap Voice"), "ok");
  ASSERT_EQ(bob.command("wait is calling you... 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  // Seven seconds of talk reach both speakers' files.
  const double annAtStart = twosound::lengthSeconds(ann.speaker());
  const double bobAtStart = twosound::lengthSeconds(bob.speaker());
  ASSERT_TRUE(soundGrows(bob, bobAtStart, 7));
  ASSERT_TRUE(soundGrows(ann, annAtStart, 7));
  EXPECT_GT(std::stoi(ann.state("duration")), 3) << "the timers run";
  EXPECT_GT(std::stoi(bob.state("duration")), 3);

  // The last two seconds each speaker played.
  const auto bobHears = twosound::lastSeconds(bob.speaker(), 2);
  const double bobTone = twosound::steadyToneOverRestDb(bob.speaker(), 2, 1000);
  const double annTone = twosound::steadyToneOverRestDb(ann.speaker(), 2, 600);
  // The whole talk but its first second (the tones start as the call
  // connects) holds the goal too; its worst tenth, where late packets on a
  // loaded machine show, is printed.
  const double bobWhole = twosound::steadyToneOverRestDb(bob.speaker(), 6, 1000);
  const double annWhole = twosound::steadyToneOverRestDb(ann.speaker(), 6, 600);
  std::printf("tone over the rest (median of quarter seconds): bob hears 1 kHz at %.1f dB, ann hears 600 Hz at %.1f dB;"
              " over the last 6 s %.1f dB and %.1f dB, nine in ten quarter seconds above %.1f dB and %.1f dB\n",
              bobTone, annTone, bobWhole, annWhole, twosound::steadyToneOverRestDb(bob.speaker(), 6, 1000, 0.1),
              twosound::steadyToneOverRestDb(ann.speaker(), 6, 600, 0.1));
  // The voice codec leaves the tones about 30 dB above its own noise on
  // loopback; anything much below that is a broken path (silence or the
  // wrong tone reads around 0 dB).
  EXPECT_GE(bobTone, kToneGoalDb);
  EXPECT_GE(annTone, kToneGoalDb);
  EXPECT_GE(bobWhole, kToneGoalDb);
  EXPECT_GE(annWhole, kToneGoalDb);
  const double before = twosound::levelDb(bobHears);

  // Held at ann: bob hears nothing of her; resumed: her tone comes back.
  ASSERT_EQ(ann.tapWhenOn("Hold"), "ok");
  EXPECT_EQ(ann.command("wait On Hold 30"), "ok");
  double held = 0;
  EXPECT_TRUE(until([&] {
    held = twosound::levelDb(twosound::lastSeconds(bob.speaker(), 1));
    return held <= before - 40;
  })) << held;
  std::printf("bob's level: %.1f dB before the hold, %.1f dB while held\n", before, held);
  ASSERT_EQ(ann.tapWhenOn("Hold"), "ok");
  EXPECT_TRUE(until([&] { return twosound::steadyToneOverRestDb(bob.speaker(), 1, 1000) >= kToneGoalDb; }))
      << "resumed";

  // The answering side's controls: bob holds and resumes, then mutes and
  // unmutes; ann hears his tone go and come back each time.
  const double annBefore = twosound::levelDb(twosound::lastSeconds(ann.speaker(), 1));
  for (const char* control : {"Hold", "Mute"}) {
    ASSERT_EQ(bob.tapWhenOn(control), "ok") << control;
    double quiet = 0;
    EXPECT_TRUE(until([&] {
      quiet = twosound::levelDb(twosound::lastSeconds(ann.speaker(), 1));
      return quiet <= annBefore - 30;
    })) << control << " " << quiet;
    std::printf("ann's level: %.1f dB before bob's %s, %.1f dB during it\n", annBefore, control, quiet);
    if (std::string(control) == "Mute") {
      EXPECT_EQ(bob.state("muted"), "1");
    }
    ASSERT_EQ(bob.tapWhenOn(control), "ok") << control;
    EXPECT_TRUE(until([&] { return twosound::steadyToneOverRestDb(ann.speaker(), 1, 600) >= kToneGoalDb; }))
        << "back after bob's " << control;
  }
  EXPECT_EQ(bob.state("muted"), "0");
  // The speaker button on both sides turns the call's speaker on and off.
  for (Messenger* m : {&ann, &bob}) {
    ASSERT_EQ(m->tapWhenOn("Speaker"), "ok") << m->user();
    EXPECT_EQ(m->state("speaker"), "1") << m->user();
    ASSERT_EQ(m->tapWhenOn("Speaker"), "ok") << m->user();
    EXPECT_EQ(m->state("speaker"), "0") << m->user();
  }

  // bob, who answered, hangs up.
  ASSERT_EQ(bob.tapWhenOn("End Call"), "ok");
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents("bob,outgoing,voice")) << ann.state("recents");
  EXPECT_TRUE(bob.waitRecents("ann,incoming,voice")) << bob.state("recents");
}

TEST_F(TwoMessengers, APhoneCallToBobsNumberCarriesTheKeypadsDigits) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  // The dialpad makes its tone player a moment after it shows; the player
  // opens the keypad's file as it is made.
  fs::remove(ann.keypadTones());
  ASSERT_EQ(ann.command("tap Calls"), "ok");
  ASSERT_TRUE(until([&] { return fs::exists(ann.keypadTones()); })) << "no tone player";
  // The dialpad starts at "+1".
  for (const char* key : {"5", "5", "5", "0", "1", "0", "0"}) ASSERT_EQ(ann.command(std::string("tap ") + key), "ok");
  // The dialpad sounds each key on ann's side: the last, 0, is 941 and 1336 Hz.
  const auto [low0, high0] = lastKeyTone(ann, 941, 1336);
  std::printf("ann's dialpad tone 0: 941 Hz at %.1f dB, 1336 Hz at %.1f dB of the sound\n", low0, high0);
  EXPECT_GE(low0, kKeyToneShareDb);
  EXPECT_GE(high0, kKeyToneShareDb);
  EXPECT_LT(twosound::toneShareDb(twosound::lastSeconds(ann.keypadTones(), 0.1), 1209), -20) << "not key 1's";
  ASSERT_EQ(ann.command("tap Call"), "ok");
  ASSERT_EQ(bob.command("wait is calling you... 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4"));
  EXPECT_EQ(ann.state("type"), "1");
  // The call screen's keypad sends the digits (it plays no tones of its own).
  ASSERT_EQ(ann.tapWhenOn("Dialpad"), "ok");
  for (const char* key : {"1", "2", "#"}) ASSERT_EQ(ann.command(std::string("tap ") + key), "ok");
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::string log;
  while (std::chrono::steady_clock::now() < end && log.find("DTMF digit received 11") == std::string::npos) {
    std::this_thread::sleep_for(300ms);
    log = twoReadText(bob.sessionLog());
  }
  for (const char* line : {"DTMF digit received 1\n", "DTMF digit received 2\n", "DTMF digit received 11\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  ASSERT_EQ(ann.tapWhenOn("End Call"), "ok");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents(",outgoing,phone")) << ann.state("recents");

  // bob's dialpad sounds his keys too: 9 is 852 and 1477 Hz.
  fs::remove(bob.keypadTones());
  ASSERT_EQ(bob.command("tap Calls"), "ok");
  ASSERT_TRUE(until([&] { return fs::exists(bob.keypadTones()); })) << "no tone player";
  ASSERT_EQ(bob.command("tap 9"), "ok");
  const auto [low, high] = lastKeyTone(bob, 852, 1477);
  std::printf("bob's keypad tone 9: 852 Hz at %.1f dB, 1477 Hz at %.1f dB of the sound\n", low, high);
  EXPECT_GE(low, kKeyToneShareDb);
  EXPECT_GE(high, kKeyToneShareDb);
  ASSERT_EQ(bob.command("tap Contacts"), "ok");
}

// The calls of the Recents rows "name,direction,type,count" of one kind
// ("bob,outgoing,voice"), summed over its rows.
int twoRecentsCalls(const std::string& recents, const std::string& kind) {
  int calls = 0;
  std::istringstream rows(recents);
  for (std::string row; std::getline(rows, row, ';');)
    if (row.rfind(kind + ",", 0) == 0) calls += std::atoi(row.c_str() + kind.size() + 1);
  return calls;
}

TEST_F(TwoMessengers, ADeclinedCallSaysSoOnTheCallersScreen) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  // Earlier calls put rows of this kind there already: this call's own is
  // one call more.
  const int before = twoRecentsCalls(ann.state("recents"), "bob,outgoing,voice");
  annCallsBob(ann, "Voice");
  ASSERT_EQ(bob.command("wait is calling you... 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Decline"), "ok");
  expectEndAlert(ann, "bob declined the call.");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  std::printf("recents after the declined call: ann %s; bob %s\n", ann.state("recents").c_str(),
              bob.state("recents").c_str());
  EXPECT_TRUE(until([&] { return twoRecentsCalls(ann.state("recents"), "bob,outgoing,voice") == before + 1; }))
      << "before the call " << before << ": " << ann.state("recents");
}

// The local ports of the established TCP connections of process `pid` to
// the proxy on loopback port `port`, as ss lists them.
std::vector<std::string> twoConnectionsTo(pid_t pid, uint16_t port) {
  const std::string command = "ss -tnpH state established dst 127.0.0.1:" + std::to_string(port);
  std::vector<std::string> ports;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return ports;
  char line[1024];
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  while (std::fgets(line, sizeof line, out)) {
    std::istringstream fields(line);
    std::string recvq, sendq, local;
    fields >> recvq >> sendq >> local;
    if (std::string(line).find(owner) != std::string::npos && local.rfind("127.0.0.1:", 0) == 0)
      ports.push_back(local.substr(10));
  }
  ::pclose(out);
  return ports;
}

// Cuts the program's signalling connections to the proxy as a network that
// drops them would (ss -K: both ends see a reset); true when there were any.
bool twoCutConnections(const Messenger& m, uint16_t proxyPort) {
  const auto ports = twoConnectionsTo(m.pid(), proxyPort);
  for (const auto& local : ports) {
    const std::string command = "ss -K -tn src 127.0.0.1:" + local + " dst 127.0.0.1:" + std::to_string(proxyPort) +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
  }
  return !ports.empty();
}

// Lines of the proxy's log that hold every one of `parts`.
int twoProxyLines(const fs::path& log, const std::vector<std::string>& parts) {
  std::istringstream in(twoReadText(log));
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      ++n;
  }
  return n;
}

// ann calls bob, who answers; both screens show the call connected.
void twoConnectedVoiceCall(Messenger& ann, Messenger& bob) {
  ASSERT_EQ(ann.command("tap Contacts"), "ok");
  ASSERT_EQ(ann.command("swipe bob"), "ok");
  ASSERT_EQ(ann.command("tap Voice"), "ok");
  ASSERT_EQ(bob.command("wait is calling you... 30"), "ok") << "bob's phone does not ring";
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
}

TEST_F(TwoMessengers, ACallWhoseConnectionIsCutEndsOnBothSides) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  twoConnectedVoiceCall(ann, bob);
  if (HasFatalFailure()) return;
  const int byesBefore = twoProxyLines(rig_->kamailioLog(), {"reply 200 BYE"});
  ASSERT_TRUE(twoCutConnections(ann, rig_->proxy.port())) << "ann has no connection to the proxy";
  // ann's call ends at once, saying why; she signs in again on a new
  // connection and her BYE ends bob's call as her hang-up would.
  expectEndAlert(ann, "The call ended because the connection was lost.");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s)) << bob.lastState();
  EXPECT_TRUE(until([&] { return twoProxyLines(rig_->kamailioLog(), {"reply 200 BYE"}) > byesBefore; }));
  EXPECT_NE(bob.command("wait stopped answering 1"), "ok") << "bob's call ended by the BYE, not by the time-out";
}

TEST_F(TwoMessengers, WithoutTheByeTheOtherSideEndsTheCallWhenNothingComes) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  twoConnectedVoiceCall(ann, bob);
  if (HasFatalFailure()) return;
  // ann's program stands still as her connection goes: no BYE, no packet.
  ASSERT_EQ(::kill(ann.pid(), SIGSTOP), 0);
  const bool cut = twoCutConnections(ann, rig_->proxy.port());
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(cut);
  expectEndAlert(bob, "The call ended because the other side stopped answering.");
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
  EXPECT_TRUE(bob.waitState("status", "-1", 30s)) << bob.lastState();
  ASSERT_EQ(::kill(ann.pid(), SIGCONT), 0);
  // Not before the time-out (a bound; the time it took is what a loaded
  // machine stretches).
  EXPECT_GE(waited.count(), kMediaTimeoutMs - 1000);
  expectEndAlert(ann, "The call ended because the connection was lost.");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
}

TEST_F(TwoMessengers, ACallHeldByEitherSideOutlastsTheMediaTimeOut) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  twoConnectedVoiceCall(ann, bob);
  if (HasFatalFailure()) return;
  for (Messenger* holder : {&ann, &bob}) {
    ASSERT_EQ(holder->tapWhenOn("Hold"), "ok") << holder->user();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kMediaTimeoutMs + 3000));
    EXPECT_NE(ann.state("status"), "-1") << holder->user() << " held: " << ann.lastState();
    EXPECT_NE(bob.state("status"), "-1") << holder->user() << " held: " << bob.lastState();
    ASSERT_EQ(holder->tapWhenOn("Hold"), "ok") << holder->user();
  }
  ASSERT_EQ(bob.tapWhenOn("End Call"), "ok");
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
}

}  // namespace

namespace {

// Where the phone call screen shows the pictures in a 320 x 480 window: the
// remote view under the 20-point status bar down to the window's foot, ann's
// preview inside it 6 points from its right and bottom edges once the
// controls have hidden. Each view draws the picture as large as it fits, its
// aspect kept and centred (black around it). The synthetic camera sends
// 640 x 480, the size the view's frame buffer takes from the first picture.
constexpr int kRemoteX = 0, kRemoteY = 20, kRemoteWidth = 320, kRemoteHeight = 460;
constexpr int kPreviewX = 182, kPreviewY = 366, kPreviewWidth = 132, kPreviewHeight = 108;
constexpr int kCameraWidth = 640, kCameraHeight = 480;
constexpr double kPictureGoalDb = 30;

// Opaque pixels as an image.
ui::Image twoImage(const twopicture::Pixels& p) {
  std::vector<uint32_t> argb(p.bgra.size() / 4);
  std::memcpy(argb.data(), p.bgra.data(), argb.size() * 4);
  return ui::Image::fromPixels(p.width, p.height, std::move(argb));
}

// The picture the view holds (its frame buffer's size: the camera's, or
// what the far end sent) and where the view draws it.
struct TwoPicture {
  int width = kCameraWidth, height = kCameraHeight;
};
ui::Rect twoFitted(int viewWidth, int viewHeight, TwoPicture picture = {}) {
  const double scale = std::min(static_cast<double>(viewWidth) / picture.width,
                                static_cast<double>(viewHeight) / picture.height);
  const double width = picture.width * scale, height = picture.height * scale;
  return {(viewWidth - width) / 2, (viewHeight - height) / 2, width, height};
}

// The synthetic frame n as a view of that size shows it: scaled into the
// picture's size, then drawn fitted on black.
twopicture::Pixels twoFittedFrame(uint32_t n, int viewWidth, int viewHeight, TwoPicture picture = {}) {
  const twopicture::Pixels held = twopicture::shownFrame(n, kCameraWidth, kCameraHeight, picture.width,
                                                         picture.height, picture.width, picture.height);
  ui::ImageContext view(ui::Size{static_cast<double>(viewWidth), static_cast<double>(viewHeight)});
  view.context().setFillColor(ui::Color::black());
  view.context().fillRect({0, 0, static_cast<double>(viewWidth), static_cast<double>(viewHeight)});
  view.context().drawImage(twoImage(held), twoFitted(viewWidth, viewHeight, picture));
  return twopicture::cut(view.makeImage(), 0, 0, viewWidth, viewHeight);
}

struct ShownPicture {
  int frame = -1;
  double db = 0;
  twopicture::Pixels shown, expected;
};
// The PSNR of the picture a view shows (cut from a window PNG) against the
// synthetic frame its stamp names, drawn again the same way; only the
// picture's whole rows above `lastRow` (in the view; what the preview
// leaves) count. `flip`: the view shows the picture mirrored (a front
// camera's preview).
ShownPicture twoCompare(const ui::Image& window, int x, int y, int width, int height, int lastRow, bool flip = false,
                        TwoPicture picture = {}) {
  ShownPicture out;
  twopicture::Pixels view = twopicture::cut(window, x, y, width, height);
  if (flip) view = twopicture::mirrored(view);
  const ui::Rect fit = twoFitted(width, height, picture);
  const int top = static_cast<int>(std::ceil(fit.minY()));
  const int bottom = std::min(lastRow, static_cast<int>(std::floor(fit.maxY())));
  out.frame = twopicture::frameNumber(twopicture::cut(twoImage(view), 0, top, width, bottom - top));
  if (out.frame < 0) return out;
  const twopicture::Pixels again = twoFittedFrame(static_cast<uint32_t>(out.frame), width, height, picture);
  out.shown = twopicture::cut(twoImage(view), 0, top, width, bottom - top);
  out.expected = twopicture::cut(twoImage(again), 0, top, width, bottom - top);
  out.db = twopicture::psnr(out.shown, out.expected);
  return out;
}

// Taps a call screen's control; while the video screen's controls are hidden
// (or on their way), a tap on the picture shows them, and the tap is tried
// again.
std::string twoTapControl(Messenger& m, const std::string& label, const std::string& pictureAt = "160 200",
                          std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string answer;
  do {
    answer = m.command("tap " + label);
    if (answer == "ok") return answer;
    if (answer == "error no " + label && m.command("tapat " + pictureAt) != "ok") return "error tapat";
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < end);
  return answer;
}

TEST_F(TwoMessengers, AVideoCallShowsAnnsCameraInBobsWindow) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  annCallsBob(ann, "Video");
  // The incoming screen says "is inviting you to a\r\nvideo call..." once the
  // offer names its video; its Accept comes either way.
  ASSERT_EQ(bob.command("wait Accept 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  EXPECT_EQ(ann.state("type"), "2");
  // The controls hide five seconds after the call connects, leaving the
  // whole picture (its stamp along the top edge) and ann's preview in view:
  // both windows are drawn until bob's picture and ann's preview read.
  const fs::path bobsWindow = rig_->root / "bob-video.png";
  const fs::path annsWindow = rig_->root / "ann-video.png";
  const bool bothRead = until([&] {
    if (bob.command("png " + bobsWindow.string()) != "ok" || ann.command("png " + annsWindow.string()) != "ok")
      return false;
    const ui::Image b = ui::Image::load(bobsWindow), a = ui::Image::load(annsWindow);
    if (!a || !b) return false;
    TwoPicture arrives;
    const std::string at = bob.state("video");
    if (std::sscanf(at.c_str(), "%dx%d", &arrives.width, &arrives.height) != 2 || arrives.width <= 0 ||
        arrives.height <= 0)
      arrives = TwoPicture{};
    const double front =
        std::max(twoCompare(a, kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight, kPreviewHeight).db,
                 twoCompare(a, kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight, kPreviewHeight, true).db);
    return front >= kPictureGoalDb &&
           twoCompare(b, kRemoteX, kRemoteY, kRemoteWidth, kRemoteHeight, kPreviewY - kRemoteY, false, arrives).db >=
               kPictureGoalDb;
  }, 60s);
  EXPECT_TRUE(bothRead) << "bob's picture or ann's preview never read";
  if (const char* keep = std::getenv("TWO_MESSENGERS_KEEP")) {
    fs::copy_file(bobsWindow, fs::path(keep) / "bob-video.png", fs::copy_options::overwrite_existing);
    fs::copy_file(annsWindow, fs::path(keep) / "ann-video.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(bob.state("type"), "2");
  // bob's remote view, above his own preview, against ann's camera frame.
  const ui::Image bobs = ui::Image::load(bobsWindow);
  ASSERT_TRUE(bobs) << bobsWindow;
  // The size ann's picture arrives at (the far end may send it smaller).
  TwoPicture sent;
  const std::string size = bob.state("video");
  if (std::sscanf(size.c_str(), "%dx%d", &sent.width, &sent.height) != 2 || sent.width <= 0 || sent.height <= 0)
    sent = TwoPicture{};
  std::printf("ann's picture arrives at %dx%d\n", sent.width, sent.height);
  const ShownPicture remote =
      twoCompare(bobs, kRemoteX, kRemoteY, kRemoteWidth, kRemoteHeight, kPreviewY - kRemoteY, false, sent);
  // The picture keeps its aspect: black above and below it in the tall view.
  const ui::Rect fit = twoFitted(kRemoteWidth, kRemoteHeight, sent);
  EXPECT_GT(fit.minY(), 40);
  EXPECT_LT(twoImage(twopicture::cut(bobs, kRemoteX, kRemoteY + 10, kRemoteWidth, 60)).pixel(160, 30).g, 0.05)
      << "the band above the picture is black";
  ASSERT_GE(remote.frame, 0);
  EXPECT_GE(remote.db, kPictureGoalDb) << "frame " << remote.frame;
  const double ffmpegDb = twopicture::ffmpegPsnr(remote.shown, remote.expected, rig_->root);
  EXPECT_NEAR(ffmpegDb, remote.db, 1.0);
  // A frame a quarter second away (the ramp and the square moved on) is
  // clearly further off: the figure tells frames apart.
  const twopicture::Pixels later =
      twoFittedFrame(static_cast<uint32_t>(remote.frame + 8), kRemoteWidth, kRemoteHeight, sent);
  const double laterDb = twopicture::psnr(remote.shown, twopicture::cut(twoImage(later), 0,
                                                                        static_cast<int>(std::ceil(fit.minY())),
                                                                        kRemoteWidth, remote.shown.height));
  EXPECT_LT(laterDb, remote.db - 3);
  std::printf("bob's remote view: frame %d, PSNR %.2f dB (ffmpeg %.2f dB; frame %d: %.2f dB)\n", remote.frame,
              remote.db, ffmpegDb, remote.frame + 8, laterDb);
  // ann's preview shows her own camera, mirrored when the call uses it as
  // the front camera.
  const ui::Image anns = ui::Image::load(annsWindow);
  ASSERT_TRUE(anns) << annsWindow;
  // While the controls show, the preview sits above the footer (y 400 to
  // 480 in the window); they have hidden by now, the preview in its corner.
  ShownPicture preview = twoCompare(anns, kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight, kPreviewHeight);
  const ShownPicture flipped =
      twoCompare(anns, kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight, kPreviewHeight, true);
  const bool mirroredPreview = flipped.db > preview.db;
  if (mirroredPreview) preview = flipped;
  ASSERT_GE(preview.frame, 0);
  EXPECT_GE(preview.db, kPictureGoalDb) << "frame " << preview.frame;
  std::printf("ann's preview%s: frame %d, PSNR %.2f dB\n", mirroredPreview ? " (mirrored)" : "", preview.frame,
              preview.db);
  // The video controls have hidden after five seconds; a tap on the picture
  // brings End Call back.
  ASSERT_EQ(twoTapControl(ann, "End Call"), "ok");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents("bob,outgoing,video")) << ann.state("recents");
  EXPECT_TRUE(bob.waitRecents("ann,incoming,video")) << bob.state("recents");
}


// Where a window shows the far end's picture: the view, and the rows of it
// that count (what its own preview leaves).
struct RemoteView {
  int x = 0, y = 0, width = 0, height = 0, lastRow = 0;
};
// The phone's remote view above its preview; one of no size is the whole
// window.
constexpr RemoteView kPhoneRemote{kRemoteX, kRemoteY, kRemoteWidth, kRemoteHeight, kPreviewY - kRemoteY};

// The picture the user's window shows in its remote view now, against the
// frame its stamp names (the picture's size as the state says it arrives).
ShownPicture twoRemotePicture(Messenger& m, const fs::path& png, RemoteView place) {
  if (m.command("png " + png.string()) != "ok") return {};
  const ui::Image window = ui::Image::load(png);
  if (!window) return {};
  // No size: the whole window, every row.
  if (place.width == 0) place = {0, 0, window.pixelWidth(), window.pixelHeight(), window.pixelHeight()};
  TwoPicture sent;
  const std::string size = m.state("video");
  if (std::sscanf(size.c_str(), "%dx%d", &sent.width, &sent.height) != 2 || sent.width <= 0 || sent.height <= 0)
    sent = TwoPicture{};
  return twoCompare(window, place.x, place.y, place.width, place.height, place.lastRow, false, sent);
}

// Whether a frame number is one the second (back) synthetic camera stamps.
bool twoFromBackCamera(int frame) { return frame >= static_cast<int>(vox::video::kSecondSyntheticFirstFrame); }

// Draws the user's window until its remote picture comes from the far end's
// back camera (or its front one), within the limit; the last picture read.
ShownPicture twoWaitForCamera(Messenger& m, const fs::path& png, const RemoteView& place, bool back,
                              std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  ShownPicture shown;
  do {
    shown = twoRemotePicture(m, png, place);
    if (shown.frame >= 0 && twoFromBackCamera(shown.frame) == back && shown.db >= kPictureGoalDb) return shown;
    std::this_thread::sleep_for(300ms);
  } while (std::chrono::steady_clock::now() < end);
  return shown;
}


// A call an earlier test left (it stopped at a failure) ends first, so that
// this test's own calls find both free.
void twoEndLeftoverCall(Messenger& m) {
  if (m.state("status") == "-1") return;
  twoTapControl(m, "End Call");
  m.waitState("status", "-1", 30s);
}

TEST_F(TwoMessengers, AFlipOfEitherCameraSwitchesThePictureTheOtherSideGets) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (Messenger* m : {&ann, &bob}) twoEndLeftoverCall(*m);
  annCallsBob(ann, "Video");
  ASSERT_EQ(bob.command("wait Accept 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  const fs::path atBob = rig_->root / "bob-flip.png", atAnn = rig_->root / "ann-flip.png";
  // Both calls start on the front cameras.
  ShownPicture shown = twoWaitForCamera(bob, atBob, kPhoneRemote, false);
  EXPECT_FALSE(twoFromBackCamera(shown.frame)) << shown.frame;
  EXPECT_GE(shown.db, kPictureGoalDb) << "frame " << shown.frame;
  std::printf("bob sees ann's front camera: frame %d, PSNR %.2f dB\n", shown.frame, shown.db);
  // ann flips: bob's picture comes from her back camera, and back again.
  for (const bool back : {true, false}) {
    ASSERT_EQ(twoTapControl(ann, "Flip camera"), "ok");
    shown = twoWaitForCamera(bob, atBob, kPhoneRemote, back);
    EXPECT_EQ(twoFromBackCamera(shown.frame), back) << shown.frame;
    EXPECT_GE(shown.db, kPictureGoalDb) << "frame " << shown.frame;
    std::printf("after ann's flip bob sees her %s camera: frame %d, PSNR %.2f dB\n", back ? "back" : "front",
                shown.frame, shown.db);
  }
  // bob flips: ann gets his back camera.
  shown = twoWaitForCamera(ann, atAnn, kPhoneRemote, false);
  EXPECT_FALSE(twoFromBackCamera(shown.frame)) << shown.frame;
  ASSERT_EQ(twoTapControl(bob, "Flip camera"), "ok");
  shown = twoWaitForCamera(ann, atAnn, kPhoneRemote, true);
  EXPECT_TRUE(twoFromBackCamera(shown.frame)) << shown.frame;
  EXPECT_GE(shown.db, kPictureGoalDb) << "frame " << shown.frame;
  std::printf("after bob's flip ann sees his back camera: frame %d, PSNR %.2f dB\n", shown.frame, shown.db);
  // The next call starts on the front camera again.
  ASSERT_EQ(twoTapControl(bob, "End Call"), "ok");
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
}

// The image picker's camera screen: under the status bar, the camera's
// 640 x 480 picture drawn as large as it fits above the 72-point bar that
// holds Cancel and the shutter.
constexpr RemoteView kCameraScreen{0, 20, 320, 460 - 72, 460 - 72};

// Draws the user's window until its camera screen shows a synthetic frame
// other than `other`, read at the goal (as shown or mirrored, whichever reads
// better), within the limit; the last picture read.
ShownPicture twoCameraScreenPicture(Messenger& m, const fs::path& png, int other = -1,
                                    std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const RemoteView& at = kCameraScreen;
  ShownPicture shown;
  do {
    const ui::Image window = m.command("png " + png.string()) == "ok" ? ui::Image::load(png) : ui::Image();
    if (window) {
      shown = twoCompare(window, at.x, at.y, at.width, at.height, at.lastRow);
      const ShownPicture flipped = twoCompare(window, at.x, at.y, at.width, at.height, at.lastRow, true);
      if (flipped.db > shown.db) shown = flipped;
      if (shown.frame >= 0 && shown.frame != other && shown.db >= kPictureGoalDb) return shown;
    }
    std::this_thread::sleep_for(300ms);
  } while (std::chrono::steady_clock::now() < end);
  return shown;
}

// The share of a window's pixels that are near white (1 for no pixels).
double twoWhiteShare(const ui::Image& window) {
  const twopicture::Pixels p = twopicture::cut(window, 0, 0, window.pixelWidth(), window.pixelHeight());
  size_t white = 0;
  for (size_t i = 0; i + 3 < p.bgra.size(); i += 4)
    if (p.bgra[i] > 240 && p.bgra[i + 1] > 240 && p.bgra[i + 2] > 240) ++white;
  return p.bgra.empty() ? 1.0 : static_cast<double>(white) / static_cast<double>(p.bgra.size() / 4);
}

// The line the user's program said about a file transfer (as "file
// Image.jpg to bob, N bytes: Sent Image.jpg") after the first `from` lines,
// once it says one that ends with `status`; empty when none comes.
std::string twoTransferSaid(Messenger& m, size_t from, const std::string& prefix, const std::string& status,
                            std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    m.command("alert");  // reads what the program said meanwhile
    for (size_t i = m.saidAt(from, prefix); i < m.saidCount(); i = m.saidAt(i + 1, prefix)) {
      const std::string& line = m.said(i);
      if (line.size() >= status.size() && line.compare(line.size() - status.size(), status.size(), status) == 0)
        return line;
    }
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

// ann's conversation's media panel opens the camera screen: it shows the
// synthetic camera's moving picture with Cancel and a shutter. Cancel goes
// back to the conversation; the shutter sends the picture shown, which bob
// receives. The camera screen of her own picture's editor goes back to the
// editor by its Cancel too. Both end on the Contacts tab.
TEST_F(TwoMessengers, TheConversationsCameraShowsItsMovingPictureAndItsShutterSendsIt) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (Messenger* m : {&ann, &bob}) twoEndLeftoverCall(*m);
  openConversation(bob, "ann");
  openConversation(ann, "bob");
  ASSERT_NO_FATAL_FAILURE(openCameraScreen(ann));
  // The picture is the camera's, and it moves: a later frame follows.
  const fs::path png = rig_->root / "ann-camera.png";
  const ShownPicture first = twoCameraScreenPicture(ann, png);
  ASSERT_GE(first.frame, 0);
  EXPECT_GE(first.db, kPictureGoalDb) << "frame " << first.frame;
  const ShownPicture later = twoCameraScreenPicture(ann, png, first.frame);
  EXPECT_NE(later.frame, first.frame) << "the camera screen's picture stands still";
  EXPECT_GE(later.db, kPictureGoalDb) << "frame " << later.frame;
  std::printf("ann's camera screen: frame %d at %.2f dB, then frame %d at %.2f dB\n", first.frame, first.db,
              later.frame, later.db);
  // Cancel: the conversation is in front again.
  ASSERT_EQ(ann.command("tap Cancel"), "ok");
  EXPECT_EQ(ann.command("gone Shutter 30"), "ok") << "the camera screen stays";
  EXPECT_EQ(ann.command("ready Conversation with bob 30"), "ok") << "something lies over the conversation";

  // The shutter: the picture goes to bob as a photo, which he accepts.
  const size_t annSaid = ann.saidCount(), bobSaid = bob.saidCount();
  const size_t bobReceived = keptPhotos(bob).first;
  ASSERT_NO_FATAL_FAILURE(openCameraScreen(ann));
  ASSERT_EQ(ann.command("tap Shutter"), "ok");
  EXPECT_EQ(ann.command("gone Shutter 30"), "ok") << "the camera screen stays after the shutter";
  ASSERT_TRUE(until([&] { return bob.command("alert") == "ok Incoming File Transfer"; }, 60s))
      << "no photo offered to bob: " << bob.command("alert");
  ASSERT_EQ(bob.command("tap Accept"), "ok");
  const std::string got = twoTransferSaid(bob, bobSaid, "[messenger] file Image.jpg from ann", ": Received Image.jpg");
  EXPECT_FALSE(got.empty()) << "bob's program does not say the photo arrived";
  const std::string sent = twoTransferSaid(ann, annSaid, "[messenger] file Image.jpg to bob", ": Sent Image.jpg");
  EXPECT_FALSE(sent.empty()) << "ann's program does not say the photo went";
  std::printf("bob: %s\nann: %s\n", got.c_str(), sent.c_str());
  EXPECT_TRUE(until([&] { return keptPhotos(bob).first == bobReceived + 1; })) << "bob keeps no new photo";
  ASSERT_NO_FATAL_FAILURE(backToContacts(ann, "bob"));
  ASSERT_NO_FATAL_FAILURE(backToContacts(bob, "ann"));

  // Her own picture's editor: Take Photo, then Cancel, is the editor again.
  ASSERT_NO_FATAL_FAILURE(openOwnPictureEditor(ann));
  ASSERT_EQ(ann.command("tap Take Photo"), "ok");
  ASSERT_EQ(ann.command("ready Shutter 60"), "ok") << "no picture from the camera";
  ASSERT_EQ(ann.command("tap Cancel"), "ok");
  EXPECT_EQ(ann.command("gone Shutter 30"), "ok") << "the camera screen stays";
  ASSERT_EQ(ann.command("ready Take Photo 30"), "ok") << "the editor is not in front again";
  ASSERT_EQ(ann.command("ready Done 30"), "ok");
  ASSERT_EQ(ann.command("tap Done"), "ok");
  ASSERT_EQ(ann.command("gone Take Photo 30"), "ok") << "the editor stays";
  ASSERT_EQ(ann.command("ready Contacts 30"), "ok");
}

// bob calls ann while her camera screen shows: the call screen comes in
// front of it, ann answers there, the call connects on both sides and ends,
// and ann is back in her conversation. Both end on the Contacts tab.
TEST_F(TwoMessengers, ACallTakesTheCameraScreenAwayAndIsAnsweredFromTheCallScreen) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (Messenger* m : {&ann, &bob}) twoEndLeftoverCall(*m);
  openConversation(ann, "bob");
  ASSERT_NO_FATAL_FAILURE(openCameraScreen(ann));
  ASSERT_NO_FATAL_FAILURE(callFromTheSwipeMenu(bob, "ann", "Voice"));
  ASSERT_EQ(ann.command("wait is calling you... 30"), "ok") << "ann's phone does not ring";
  // Nothing lies over the call screen's buttons: a tap reaches them.
  for (const char* control : {"Accept", "Decline"})
    EXPECT_EQ(ann.command(std::string("ready ") + control + " 30"), "ok")
        << "the call screen's " << control << " is covered";
  EXPECT_EQ(ann.command("gone Shutter 30"), "ok") << "the camera screen stays";
  ASSERT_EQ(ann.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  ASSERT_EQ(ann.tapWhenOn("End Call"), "ok");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents("bob,incoming,voice")) << ann.state("recents");
  // ann is left on her conversation, which takes a tap, not on an empty window.
  EXPECT_EQ(ann.command("ready Conversation with bob 30"), "ok") << "ann's conversation is not in front";
  const fs::path after = rig_->root / "ann-after-call.png";
  ASSERT_EQ(ann.command("png " + after.string()), "ok");
  const ui::Image window = ui::Image::load(after);
  ASSERT_TRUE(window) << after;
  EXPECT_LT(twoWhiteShare(window), 0.9) << "ann's window is white: " << after;
  ASSERT_NO_FATAL_FAILURE(backToContacts(ann, "bob"));
  ASSERT_EQ(bob.command("wait ann 30"), "ok");
}

// The tablet's window held upright: where its chat page's text field lies
// (with the keyboard down), and a point on the call screen's picture.
constexpr const char* kTabletTextField = "384 990";
constexpr const char* kTabletPicture = "384 500";

// Runs after the phones' calls: ann's program starts again as the tablet,
// and calls bob's phone with video from the header of his page while she is
// typing there; bob sees its camera, and hangs up.
TEST_F(TwoMessengers, ATabletCallsAPhoneWithVideo) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (Messenger* m : {&ann, &bob}) twoEndLeftoverCall(*m);
  ASSERT_TRUE(ann.restart({"--tablet"}));
  // Held upright, the tablet keeps its lists in the popover under "Contacts".
  ASSERT_EQ(ann.command("wait Contacts 90"), "ok");
  ASSERT_EQ(ann.command("tap Contacts"), "ok");
  ASSERT_EQ(ann.command("wait bob 60"), "ok");
  // A tap on bob's row leads to his page, whose header has the call buttons
  // (on once his presence is known).
  ASSERT_EQ(ann.command("tap bob"), "ok");
  ASSERT_EQ(ann.command("wait Video 30"), "ok");
  // ann starts typing to bob: the keyboard comes up over the page's foot.
  ASSERT_EQ(ann.command(std::string("tapat ") + kTabletTextField), "ok");
  ASSERT_EQ(ann.command("type see you"), "ok") << "the chat's field took no text";
  ASSERT_EQ(ann.tapWhenOn("Video", 30s), "ok");
  // The call screen takes the keyboard away: End Call, at the screen's foot
  // where the keyboard lay, takes a tap while the call is placed.
  if (ann.command("ready End Call 30") != "ok") {
    ADD_FAILURE() << "something lies over the tablet's End Call";
    ann.command("png " + (rig_->root / "tablet-end-call-covered.png").string());
  }
  ASSERT_EQ(bob.command("wait Accept 30"), "ok");
  ASSERT_EQ(bob.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  EXPECT_EQ(ann.state("type"), "2");
  const ShownPicture phone = twoWaitForCamera(bob, rig_->root / "bob-tablet-call.png", kPhoneRemote, false);
  EXPECT_GE(phone.frame, 0);
  EXPECT_GE(phone.db, kPictureGoalDb) << "frame " << phone.frame;
  std::printf("the tablet's call: the phone shows frame %d at %.2f dB\n", phone.frame, phone.db);
  ASSERT_EQ(twoTapControl(bob, "End Call"), "ok");
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents("bob,outgoing,video")) << ann.state("recents");
  EXPECT_TRUE(bob.waitRecents("ann,incoming,video")) << bob.state("recents");
}

// Runs last, on the tablet the test before started: bob's phone calls it
// with video (its first incoming call) and ann answers on the tablet; each
// side shows the other's camera, the tablet's Switch Camera turns the
// picture bob gets to its back camera, and the tablet's End Call ends the
// call on both.
TEST_F(TwoMessengers, APhoneCallsTheTabletWithVideoAndTheTabletAnswers) {
  Messenger& ann = rig_->ann;
  Messenger& bob = rig_->bob;
  for (Messenger* m : {&ann, &bob}) twoEndLeftoverCall(*m);
  ASSERT_EQ(bob.command("tap Contacts"), "ok");
  callFromTheSwipeMenu(bob, "ann", "Video");
  ASSERT_EQ(ann.command("wait is inviting you to a video call... 30"), "ok");
  ASSERT_EQ(ann.tapWhenOn("Accept"), "ok");
  ASSERT_TRUE(ann.waitState("status", "4")) << ann.lastState();
  ASSERT_TRUE(bob.waitState("status", "4")) << bob.lastState();
  EXPECT_EQ(ann.state("type"), "2");
  // The phone shows the tablet's front camera; the tablet shows bob's
  // picture across its whole window.
  const ShownPicture atBob = twoWaitForCamera(bob, rig_->root / "bob-from-tablet.png", kPhoneRemote, false);
  EXPECT_GE(atBob.frame, 0);
  EXPECT_GE(atBob.db, kPictureGoalDb) << "frame " << atBob.frame;
  const ShownPicture atAnn = twoWaitForCamera(ann, rig_->root / "tablet-from-bob.png", RemoteView{}, false);
  EXPECT_GE(atAnn.frame, 0);
  EXPECT_GE(atAnn.db, kPictureGoalDb) << "frame " << atAnn.frame;
  std::printf("bob's call to the tablet: the phone shows frame %d at %.2f dB, the tablet frame %d at %.2f dB\n",
              atBob.frame, atBob.db, atAnn.frame, atAnn.db);
  // The tablet's controls hid as the call connected; a tap on its picture
  // brings them back. Switch Camera: bob gets the tablet's back camera.
  ASSERT_EQ(twoTapControl(ann, "Switch Camera", kTabletPicture), "ok");
  const ShownPicture back = twoWaitForCamera(bob, rig_->root / "bob-from-tablet.png", kPhoneRemote, true);
  EXPECT_TRUE(twoFromBackCamera(back.frame)) << back.frame;
  EXPECT_GE(back.db, kPictureGoalDb) << "frame " << back.frame;
  std::printf("after the tablet's switch bob sees its back camera: frame %d at %.2f dB\n", back.frame, back.db);
  ASSERT_EQ(twoTapControl(ann, "End Call", kTabletPicture), "ok");
  EXPECT_TRUE(ann.waitState("status", "-1", 30s));
  EXPECT_TRUE(bob.waitState("status", "-1", 30s));
  EXPECT_TRUE(ann.waitRecents("bob,incoming,video")) << ann.state("recents");
  EXPECT_TRUE(bob.waitRecents("ann,outgoing,video")) << bob.state("recents");
}

}  // namespace
