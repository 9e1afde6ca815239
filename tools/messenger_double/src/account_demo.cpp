// Account: the demo script's moves (the presence, greeting and offer after log-in,
// the answers to messages and to being added, the presence changes on the
// double's clock).
#include "account.h"

#include <algorithm>
#include <ctime>

namespace messenger_double {

void Account::playDemo(DemoScript script) {
  {
    std::lock_guard lock(mutex_);
    demo_ = std::move(script);
    nextPresence_ = 0;
    clock_ = std::chrono::seconds(0);
    // A restored account goes on where it was: its buddies as they were
    // left, the greeting given once.
    if (restored_) return;
    nextReply_ = 0;
    demoGreeted_ = false;
    if (!demo_->demoBuddies) return;
  }
  addBuddy(Buddy{"bob",
                 "korvi",
                 {"Friends"},
                 0,
                 "Around today",
                 {"voice", "video", "buzz"},
                 Json{{"firstname", "Bob"}, {"lastname", "Lee"}, {"mobileno", "4155550100"}}});
  addBuddy(Buddy{"carol", "korvi", {"Friends"}, 0, "", {"buzz"}, Json{{"firstname", "Carol"}}});
  addBuddy(Buddy{"dave", "korvi", {"Co workers"}, -1, "", {}, Json::object()});
}

Json Account::messageFrom(const std::string& sender, const std::string& text) {
  return {{"sender", sender},
          {"network", "korvi"},
          {"receiver", user_},
          {"msg", text},
          {"msgContext", nextMessageIdLocked()},
          {"timeStamp", static_cast<int64_t>(std::time(nullptr))}};
}

void Account::say(const std::string& buddy, const std::string& text) {
  std::lock_guard lock(mutex_);
  queueLocked("message", messageFrom(buddy, text));
  persistLocked();
}

void Account::demoLoggedIn(const std::string& session) {
  if (!demo_) return;
  // The log-in reply's buddy list carries no presence: it follows with the
  // first poll, as a buddyInfo of every buddy.
  Json contacts = Json::array();
  for (const Buddy& b : buddies_) {
    Json contact = {{"sender", b.id},
                    {"network", b.network},
                    {"presenceState", b.presenceState},
                    {"presenceMessage", b.presenceMessage}};
    // Another user's known choice of picture: the client fetches it afresh.
    if (!b.displayImage.empty()) {
      contact["avatarPreference"] = displayImageNumber(b.displayImage);
      contact["checksum"] = std::to_string(b.displayImageVersion);
    }
    contacts.push_back(std::move(contact));
  }
  if (!contacts.empty()) queueLocked("buddyInfo", {{"contact", std::move(contacts)}}, session);
  // The greeting and the offer are said once to the account, not to each
  // session: they reach the first session, and a later one starts without.
  if (!demoGreeted_) {
    demoGreeted_ = true;
    if (!demo_->greeter.empty() && !demo_->greeting.empty())
      queueLocked("message", messageFrom(demo_->greeter, demo_->greeting));
    if (!demo_->greeter.empty() && !demo_->offer.fileName.empty())
      offerFileLocked(demo_->greeter, demo_->offer.fileName, demo_->offer.size, demo_->offer.token);
  }
  demoRequestPending(session);
}

void Account::demoRequestPending(const std::string& session) {
  // An add request waits for its answer: each new session is told of it
  // until it is accepted or declined.
  const DemoScript::AddRequest& request = demo_->addRequest;
  if (request.sender.empty() || answeredRequests_.count(request.sender) || findBuddy("korvi", request.sender)) return;
  queueLocked("buddyAuthorize",
              {{"sender", request.sender},
               {"network", "korvi"},
               {"receiver", user_},
               {"authState", 0},
               {"fname", request.firstName},
               {"lname", request.lastName},
               {"msg", request.message}},
              session);
}

void Account::demoMessageSent(const std::string& network, const std::string& to) {
  if (!demo_ || network != "korvi" || to != demo_->greeter || demo_->replies.empty()) return;
  const std::string& line = demo_->replies[nextReply_ % demo_->replies.size()];
  ++nextReply_;
  queueLocked("message", messageFrom(demo_->greeter, line));
}

void Account::demoBuddyAdded(const std::string& network, const std::string& id) {
  // The one who asked to be added answers being added.
  if (demo_ && network == "korvi" && id == demo_->addRequest.sender && !demo_->addRequest.thanks.empty())
    queueLocked("message", messageFrom(id, demo_->addRequest.thanks));
}

void Account::advanceClock(std::chrono::seconds elapsed) {
  std::lock_guard lock(mutex_);
  if (!demo_ || demo_->period.count() <= 0 || elapsed.count() <= 0) return;
  const int64_t before = clock_.count() / demo_->period.count();
  clock_ += elapsed;
  const int64_t after = clock_.count() / demo_->period.count();
  if (demo_->presences.empty()) return;
  // A long jump announces at most one round of states.
  const int64_t turns = std::min<int64_t>(after - before, static_cast<int64_t>(demo_->presences.size()));
  for (int64_t turn = 0; turn < turns; ++turn) {
    const auto& [state, message] = demo_->presences[nextPresence_ % demo_->presences.size()];
    ++nextPresence_;
    if (Buddy* mover = findBuddy("korvi", demo_->mover)) {
      mover->presenceState = state;
      mover->presenceMessage = message;
    }
    queueLocked("buddyStatus", buddyStatus(demo_->mover, state, message));
  }
  persistLocked();
}

}  // namespace messenger_double
