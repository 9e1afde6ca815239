// Account: its state kept in a file, so that a double started again serves the
// account as it was left (buddies and their names, groups, presence,
// preferences, ignore list, open sessions and what waits for them, the demo's
// progress), as the service keeps it between a client's runs.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "account.h"

namespace messenger_double {

namespace {

// stateLocked writes this tag into the state and keepStateIn restores a file only when it matches,
// so changing it makes every earlier state file count as none.
constexpr const char* kFormat = "messenger-double-account";

Json buddyState(const Buddy& b) {
  return {{"id", b.id},
          {"network", b.network},
          {"groups", b.groups},
          {"presenceState", b.presenceState},
          {"presenceMessage", b.presenceMessage},
          {"capabilities", b.capabilities},
          {"addressbook", b.addressbook},
          {"authorized", b.authorized},
          {"displayImage", b.displayImage},
          {"displayImageVersion", b.displayImageVersion}};
}

// Reads back the keys buddyState writes, so a field added to one needs the same key in the other.
// Each default covers an absent key only.
Buddy buddyFrom(const Json& j) {
  Buddy b;
  b.id = j.value("id", std::string());
  b.network = j.value("network", std::string("korvi"));
  b.groups = j.value("groups", std::vector<std::string>());
  b.presenceState = j.value("presenceState", 0);
  b.presenceMessage = j.value("presenceMessage", std::string());
  b.capabilities = j.value("capabilities", std::vector<std::string>());
  b.addressbook = j.value("addressbook", Json::object());
  b.authorized = j.value("authorized", 1);
  b.displayImage = j.value("displayImage", std::string());
  b.displayImageVersion = j.value("displayImageVersion", 0);
  return b;
}

}  // namespace

// Gathers what restoreLocked can take up again; the caller holds mutex_. The demo's clock and its
// place among the presences are left out, as playDemo sets both to zero even for a restored
// account.
Json Account::stateLocked() const {
  Json buddies = Json::array();
  for (const Buddy& b : buddies_) buddies.push_back(buddyState(b));
  Json ignored = Json::array();
  for (const auto& [network, id] : ignored_) ignored.push_back({{"network", network}, {"id", id}});
  Json sessions = Json::object();
  for (const auto& [sid, s] : sessions_) sessions[sid] = {{"start", s.start}, {"seen", s.seen}};
  Json notifications = Json::array();
  for (const Notification& n : notifications_)
    notifications.push_back({{"sequence", n.sequence}, {"session", n.session}, {"item", n.item}});
  Json offers = Json::object();
  for (const auto& [sid, o] : offers_) offers[sid] = {{"token", o.token}, {"fileName", o.fileName}};
  Json state = {{"format", kFormat},
                {"version", 1},
                {"user", user_},
                {"buddies", std::move(buddies)},
                {"groups", groups_},
                {"presence", presence_},
                {"preferences", preferences_},
                {"ignored", std::move(ignored)},
                {"deviceToken", deviceToken_},
                {"sessions", std::move(sessions)},
                {"sessionId", sessionId_},
                {"sessionCount", sessionCount_},
                {"notifications", std::move(notifications)},
                {"nextSequence", nextSequence_},
                {"messageIdStem", messageIdStem_},
                {"nextMessageId", nextMessageId_},
                {"demoGreeted", demoGreeted_},
                {"answeredRequests", answeredRequests_},
                {"nextReply", nextReply_},
                {"offers", std::move(offers)},
                {"nextOffer", nextOffer_},
                {"capabilities", ownCapabilities_}};
  // The key is there only while a value is set, which is how restoreLocked tells unset from a
  // number.
  if (waitingFrom_) state["waitingFrom"] = *waitingFrom_;
  return state;
}

// Replaces the account's fields with the saved ones, under the caller's lock. Lists and maps are
// emptied first, so nothing from before mixes with the saved entries.
void Account::restoreLocked(const Json& state) {
  buddies_.clear();
  for (const Json& b : state.value("buddies", Json::array())) buddies_.push_back(buddyFrom(b));
  groups_ = state.value("groups", std::vector<std::string>());
  // An absent key keeps the presence the account already has, as with the preferences and the
  // message id stem below.
  presence_ = state.value("presence", presence_);
  preferences_ = state.value("preferences", preferences_);
  ignored_.clear();
  for (const Json& i : state.value("ignored", Json::array()))
    ignored_.emplace_back(i.value("network", std::string("korvi")), i.value("id", std::string()));
  deviceToken_ = state.value("deviceToken", std::string());
  sessions_.clear();
  // Held in a named variable because items() only refers to the object: called on the temporary
  // from value(), it would leave the loop reading a destroyed one.
  const Json sessions = state.value("sessions", Json::object());
  for (const auto& [sid, s] : sessions.items()) sessions_[sid] = Session{s.value("start", 1u), s.value("seen", 0u)};
  sessionId_ = state.value("sessionId", std::string());
  sessionCount_ = state.value("sessionCount", 0);
  notifications_.clear();
  for (const Json& n : state.value("notifications", Json::array()))
    notifications_.push_back({n.value("sequence", 0u), n.value("session", std::string()), n.value("item", Json())});
  nextSequence_ = state.value("nextSequence", 1u);
  if (state.contains("waitingFrom")) waitingFrom_ = state.value("waitingFrom", 1u);
  messageIdStem_ = state.value("messageIdStem", messageIdStem_);
  nextMessageId_ = state.value("nextMessageId", uint64_t{1});
  demoGreeted_ = state.value("demoGreeted", false);
  answeredRequests_ = state.value("answeredRequests", std::set<std::string>());
  // Goes on counting where it stopped: with 5 saved and three replies, demoMessageSent next takes
  // 5 % 3, the reply at index 2.
  nextReply_ = state.value("nextReply", size_t{0});
  offers_.clear();
  const Json offers = state.value("offers", Json::object());
  for (const auto& [sid, o] : offers.items())
    offers_[sid] = Offered{o.value("token", std::string()), o.value("fileName", std::string())};
  // Must stay ahead of the offers restored above: with "offer-1" held and 2 saved, the next is
  // "offer-2", while a count begun again at 1 would overwrite the held one.
  nextOffer_ = state.value("nextOffer", 1u);
  ownCapabilities_ = state.value("capabilities", std::vector<std::string>());
}

// Call it before playDemo, which looks at restored_ to decide whether to add the demo's buddies
// and start its replies afresh. Returns whether the state was taken up.
bool Account::keepStateIn(const std::string& path) {
  std::lock_guard lock(mutex_);
  statePath_ = path;
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions off, text that doesn't parse gives a discarded value. A missing file reads as
  // empty text and ends the same way.
  const Json state = Json::parse(text, nullptr, false);
  // Another user's state, or none that reads, leaves the account new.
  if (!state.is_discarded() && state.is_object() && state.value("format", std::string()) == kFormat &&
      state.value("user", std::string()) == user_) {
    restoreLocked(state);
    // Lets the persistLocked below skip the write when the restored state dumps to the very text
    // just read.
    savedState_ = text;
    restored_ = true;
  }
  // Gives a new account its file at once, replacing whatever the path held.
  persistLocked();
  return restored_;
}

bool Account::restored() const {
  std::lock_guard lock(mutex_);
  return restored_;
}

// Does nothing until keepStateIn has set a path. Callers hold mutex_ and call it after their
// changes; a failed write is not reported, but savedState_ then stays as it was, so the next call
// tries again.
void Account::persistLocked() {
  if (statePath_.empty()) return;
  const std::string text = stateLocked().dump(1);
  if (text == savedState_) return;
  // Written beside and renamed over, so that a double stopped while writing
  // leaves the earlier state whole.
  const std::filesystem::path path = statePath_;
  const std::filesystem::path written = path.string() + ".new";
  std::error_code ec;
  // An error here needs no check of its own: without the directory the open below fails.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open and a failed write both show here, and returning skips the rename, so the
    // earlier file stays in place.
    if (!out.flush()) return;
  }
  std::filesystem::rename(written, path, ec);
  if (!ec) savedState_ = text;
}

}  // namespace messenger_double
