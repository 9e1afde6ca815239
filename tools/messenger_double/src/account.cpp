// Account: the double's answers to the session, notification, message,
// presence, contact, group, buddy-request, ignore-list, preference and report
// resources.
#include "account.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace messenger_double {

namespace {

// The body is serialized as JSON with status 200, while empty() answers 200 with no body and no
// content type.
Reply ok(Json body) { return {200, body.dump(), "application/json"}; }
Reply empty() { return {200, "", ""}; }
// The code sits inside an "error" object, so failure(404, 3) answers with {"error":{"code":3}}.
// Plain 404 replies elsewhere carry no body.
Reply failure(int status, int code) {
  return {status, Json{{"error", Json{{"code", code}}}}.dump(), "application/json"};
}

constexpr int kUserDoesNotExist = 3;
constexpr int kGroupExists = 8;
// Used both for a group that is not in groups_ (404) and for a rename to an empty name (400).
constexpr int kInvalidGroup = 32;

}  // namespace

Account::Account(std::string user, std::string crumb)
    : user_(std::move(user)), crumb_(std::move(crumb)), presence_{{"presenceState", 0}, {"presenceMessage", ""}} {
  std::random_device random;
  // Two numbers of eight hex digits each and the terminating null fill the 17 bytes exactly.
  char stem[17];
  std::snprintf(stem, sizeof stem, "%08x%08x", random(), random());
  messageIdStem_ = stem;
}

// A value that matches none of the five names is ignored, and a repeated one changes nothing.
Account::Fields Account::fieldsOf(const std::vector<std::string>& values) {
  Fields f;
  for (const std::string& v : values) {
    if (v == "+contacts") f.contacts = true;
    if (v == "+groups") f.groups = true;
    if (v == "+addressbook") f.addressbook = true;
    if (v == "+presence") f.presence = true;
    if (v == "+clientcap") f.clientcap = true;
  }
  return f;
}

// The id, network and authorized flag are in each record; the rest depends on the fields asked
// for. An asked-for capability or group list appears even when empty, but an empty address book is
// left out. The contacts flag is not read here; the group handlers use it to decide whether to
// list members at all.
Json Account::contactRecord(const Buddy& b, const Fields& fields) const {
  Json c = {{"id", b.id}, {"network", b.network}, {"authorized", b.authorized}};
  if (fields.presence) c["presence"] = {{"presenceState", b.presenceState}, {"presenceMessage", b.presenceMessage}};
  if (fields.clientcap) {
    Json list = Json::array();
    for (const std::string& name : b.capabilities) list.push_back({{"clientCapability", name}});
    c["clientCapabilities"] = std::move(list);
  }
  if (fields.groups) {
    Json list = Json::array();
    for (const std::string& name : b.groups) list.push_back({{"name", name}});
    c["groups"] = std::move(list);
  }
  if (fields.addressbook && !b.addressbook.empty()) c["addressbook"] = b.addressbook;
  return {{"contact", std::move(c)}};
}

// Both network and id must match exactly. The pointer leads into buddies_, so it is good only
// until a buddy is added or erased.
Buddy* Account::findBuddy(const std::string& network, const std::string& id) {
  for (Buddy& b : buddies_) {
    if (b.id == id && b.network == network) return &b;
  }
  return nullptr;
}

// Does nothing for an empty name or one already listed, so callers need not check first.
void Account::addGroupName(const std::string& name) {
  if (!name.empty() && std::find(groups_.begin(), groups_.end(), name) == groups_.end()) groups_.push_back(name);
}

Reply Account::handle(const std::string& method, const std::vector<std::string>& seg, const QueryFields& query,
                      const std::string& rawBody, const std::string& self) {
  // With exceptions turned off, a malformed body comes back as discarded and is replaced by an
  // empty object, as is valid JSON of another type. The handlers rely on this: find() and value()
  // need an object to look fields up by name.
  Json body = Json::parse(rawBody, nullptr, false);
  if (body.is_discarded() || !body.is_object()) body = Json::object();
  // Held for the whole request, including the write of the state. The mutex is not recursive, so
  // what runs below must call the Locked methods and not public ones such as openSession(), which
  // would wait for this same lock.
  std::lock_guard lock(mutex_);
  Reply reply = resource(method, seg, query, body, self);
  persistLocked();
  return reply;
}

// Picks the handler by the first segment, then by method and number of segments. A combination
// that matches no branch falls through to the 404 at the end. Called with mutex_ held.
Reply Account::resource(const std::string& method, const std::vector<std::string>& seg, const QueryFields& query,
                        const Json& body, const std::string& self) {
  if (seg.empty()) return {404, "", ""};
  const std::string& resource = seg[0];
  if (resource == "session") return session(method, seg, query, body, self);
  if (resource == "notifications" && method == "GET") return notifications(query);
  if (resource == "message" && method == "POST" && seg.size() == 3) {
    // A message on this network is also left in outgoing_ for the other users of the double; one
    // on another network goes to the demo alone.
    if (seg[1] == "korvi") {
      Outgoing message;
      message.to = seg[2];
      message.text = textOf(body, "message");
      outgoing_.push_back(std::move(message));
    }
    demoMessageSent(seg[1], seg[2]);
    return empty();
  }
  if (resource == "messages" && method == "POST") return empty();
  if (resource == "presence" && method == "PUT") {
    // Both fields are replaced together, so a field missing from the body falls back to 0 or to an
    // empty text. The new values must be in place before presenceChangedLocked() is called.
    presence_ = {{"presenceState", body.value("presenceState", 0)},
                 {"presenceMessage", body.value("presenceMessage", std::string())}};
    presenceChangedLocked();
    return empty();
  }
  if (resource == "presence" && method == "GET") return ok(presence_);
  if (resource == "subscription" && method == "PUT") return ok(Json::object());
  if (resource == "summaries" && method == "GET") return ok(Json::object());
  if (resource == "contacts" && method == "GET") return contacts(query);
  if (resource == "contact" && seg.size() == 3) return contact(method, seg[1], seg[2], query, body);
  if (resource == "groups" && method == "GET") return groupsList(query);
  if (resource == "group" && seg.size() >= 2) return groupResource(method, seg, query, body);
  if (resource == "buddyrequest" && seg.size() == 3) {
    // Accepting and declining both count as an answer. The id is stored without its network, and
    // answering twice leaves one entry.
    if (method == "POST" || method == "DELETE") answeredRequests_.insert(seg[2]);
    // A buddy already on the list is left as it is, so accepting a request twice neither
    // duplicates the record nor runs the demo's step again.
    if (method == "POST" && !findBuddy(seg[1], seg[2])) {
      // The group must be in groups_ as well as in the buddy's own list, because groupsList()
      // walks groups_ and would otherwise not show it.
      addGroupName("Friends");
      Buddy buddy;
      buddy.id = seg[2];
      buddy.network = seg[1];
      buddy.groups = {"Friends"};
      buddies_.push_back(std::move(buddy));
      demoBuddyAdded(seg[1], seg[2]);
    }
    return empty();
  }
  if (resource == "filetransfer" && method == "POST") return fileTransferResource(body);
  if (resource == "ignorelist") return ignoreListResource(method, seg, body);
  if (resource == "preferences") return preferencesResource(method, query, body);
  if (resource == "abuse" || resource == "statetransfer") return empty();
  if (resource == "alertchannel") {
    deviceToken_ = textOf(body, "deviceToken");
    // Pushes collected for the earlier registration are dropped. If the body gave no token,
    // deviceToken_ is now empty and queueLocked() collects none until one is registered.
    pushes_.clear();
    return empty();
  }
  return {404, "", ""};
}

// The checks run from the special cases to the log-in, which is what remains for a POST. A GET
// without the "c" field returns the crumb and whether a session is open; with it, the login ids.
Reply Account::session(const std::string& method, const std::vector<std::string>& seg, const QueryFields& query,
                       const Json& body, const std::string& self) {
  Json profiles = Json::array({Json{{"profileLoginId", user_}}});
  if (seg.size() == 2 && seg[1] == "keepalive") return empty();
  if (method == "GET" && !hasQueryField(query, "c")) {
    return ok({{"crumb", crumb_}, {"loggedIn", !sessionId_.empty()}});
  }
  if (method == "GET") return ok({{"primaryLoginId", user_}, {"profileLoginIds", profiles}});
  if (method == "DELETE") {
    closeSessionLocked(queryValue(query, "sid"), body.value("logoffType", 0));
    // Closing one of several sessions leaves the user present; the change is announced only when
    // the last has gone.
    if (sessions_.empty()) presenceChangedLocked();
    return empty();
  }
  // Must come before the log-in, or a POST with this action would open another session.
  if (queryValue(query, "action") == "mpop-activate") return empty();
  if (method != "POST") return {404, "", ""};
  // The log-in.
  if (body.contains("presenceState")) presence_["presenceState"] = body["presenceState"];
  // What the client says it supports reaches the other users of the double
  // with its presence.
  if (auto list = body.find("clientCapabilities"); list != body.end() && list->is_array()) {
    // An array, even an empty one, replaces the names from the log-in before; without an array
    // those names stay.
    ownCapabilities_.clear();
    for (const Json& entry : *list)
      if (entry.is_object() && !textOf(entry, "clientCapability").empty())
        ownCapabilities_.push_back(textOf(entry, "clientCapability"));
  }
  Fields fields = fieldsOf(queryValues(query, "fieldsBuddyList"));
  // The log-in's contacts carry presence and capabilities whether or not the query asked for them.
  fields.presence = fields.clientcap = true;
  Json contacts = Json::array();
  for (const Buddy& b : buddies_) contacts.push_back(contactRecord(b, fields));
  // The session has to be open before the presence is announced, since buddies see the user as -1
  // while none is. The demo needs the new id for the notifications meant for this session alone.
  std::string sid = openSessionLocked();
  presenceChangedLocked();
  demoLoggedIn(sid);
  return ok({{"server", self},
             {"sessionId", sid},
             {"primaryLoginId", user_},
             {"profileLoginIds", profiles},
             {"contacts", std::move(contacts)},
             {"mpopInfo", {{"resourceId", "1"}, {"totalEndpoints", endpoints_}, {"state", 0}}}});
}

// Collects what is queued from "seq" on, up to "count" items, and takes the poll as confirmation
// of what came before. Text that is not a number reads as 0, and a count of 0 returns an empty
// list.
Reply Account::notifications(const QueryFields& query) {
  const uint32_t from = static_cast<uint32_t>(std::strtoul(queryValue(query, "seq").c_str(), nullptr, 10));
  const size_t count = std::strtoul(queryValue(query, "count").c_str(), nullptr, 10);
  // A poll of an open session gets what was queued for it; one that names no
  // session the double knows gets everything queued.
  const std::string sid = queryValue(query, "sid");
  const auto session = sessions_.find(sid);
  const bool known = session != sessions_.end();
  // A known session cannot reach back before its own start: one that starts at 5 and asks from 1
  // is served from 5.
  const uint32_t first = known ? std::max(from, session->second.start) : from;
  Json responses = Json::array();
  for (const Notification& n : notifications_) {
    if (responses.size() >= count) break;
    if (n.sequence >= first && (!known || n.session.empty() || n.session == sid)) responses.push_back(n.item);
  }
  // A poll with seq=8 confirms everything up to 7. Taking the larger value keeps a repeated older
  // poll from moving the mark back, and the test for 0 keeps from - 1 from wrapping around.
  if (known) {
    // The client asks from the first sequence it has not seen.
    if (from > 0) session->second.seen = std::max(session->second.seen, from - 1);
    // Comes after the responses were copied out, as it may erase queued items.
    pruneLocked();
  }
  return ok({{"@syncStatus", 0}, {"@mpopState", 0}, {"@stateTransfer", 0}, {"responses", std::move(responses)}});
}

Reply Account::contacts(const QueryFields& query) {
  Fields fields = fieldsOf(queryValues(query, "fields"));
  Json list = Json::array();
  for (const Buddy& b : buddies_) list.push_back(contactRecord(b, fields));
  return ok({{"contacts", std::move(list)}});
}

Reply Account::contact(const std::string& method, const std::string& network, const std::string& id,
                       const QueryFields& query, const Json& body) {
  Buddy* buddy = findBuddy(network, id);
  // Checked before the method, so an unknown buddy gives this error for any method.
  if (!buddy) return failure(404, kUserDoesNotExist);
  if (method == "GET") return ok(contactRecord(*buddy, fieldsOf(queryValues(query, "fields"))));
  if (method == "PUT") {
    if (auto book = body.find("addressbook"); book != body.end() && book->is_object()) {
      // Keys in the request overwrite those stored and the others stay, unlike the PUT under a
      // group, which replaces the whole address book.
      for (const auto& [key, value] : book->items()) buddy->addressbook[key] = value;
    }
    return empty();
  }
  if (method == "DELETE") {
    // The distance from the start of the vector turns the pointer into the iterator erase() needs.
    // The buddy's groups stay in groups_, even if they now have no members.
    buddies_.erase(buddies_.begin() + (buddy - buddies_.data()));
    return empty();
  }
  return {404, "", ""};
}

// Serves two forms: group/Friends for the group itself, and group/Friends/contact/korvi/bob for
// one buddy's membership of it.
Reply Account::groupResource(const std::string& method, const std::vector<std::string>& seg, const QueryFields& query,
                             const Json& body) {
  const std::string& name = seg[1];
  const bool exists = std::find(groups_.begin(), groups_.end(), name) != groups_.end();
  if (seg.size() == 5 && seg[2] == "contact") {
    const std::string &network = seg[3], &id = seg[4];
    Buddy* buddy = findBuddy(network, id);
    if (method == "PUT") {
      // Adding a buddy to a group that does not exist creates the group.
      addGroupName(name);
      if (!buddy) {
        buddies_.push_back(Buddy{id, network});
        // push_back may move the whole vector, so the pointer is taken from the new last element.
        buddy = &buddies_.back();
        // The pointer is used again below, so this call must not add or erase buddies.
        demoBuddyAdded(network, id);
      }
      if (auto book = body.find("addressbook"); book != body.end() && book->is_object()) buddy->addressbook = *book;
      // Keeps a repeated PUT from listing the group twice for the buddy.
      if (std::find(buddy->groups.begin(), buddy->groups.end(), name) == buddy->groups.end()) {
        buddy->groups.push_back(name);
      }
      return empty();
    }
    if (method == "DELETE") {
      if (!buddy) return failure(404, kUserDoesNotExist);
      // Ends the membership only. The buddy stays in buddies_, even without a group, and removing
      // one who was not a member also succeeds.
      std::erase(buddy->groups, name);
      return empty();
    }
    return {404, "", ""};
  }
  if (seg.size() != 2) return {404, "", ""};
  if (method == "PUT") {
    if (exists) return failure(400, kGroupExists);
    addGroupName(name);
    return empty();
  }
  // Creating is handled above; whatever the method, the rest needs a group that exists.
  if (!exists) return failure(404, kInvalidGroup);
  if (method == "GET") {
    Fields fields = fieldsOf(queryValues(query, "fields"));
    Json group = {{"name", name}};
    if (fields.contacts) {
      Json list = Json::array();
      for (const Buddy& b : buddies_) {
        if (std::find(b.groups.begin(), b.groups.end(), name) != b.groups.end())
          list.push_back(contactRecord(b, fields));
      }
      group["contacts"] = std::move(list);
    }
    return ok({{"group", std::move(group)}});
  }
  if (method == "DELETE") {
    std::erase(groups_, name);
    // Membership is kept by name in each buddy, so the name has to go there too. The buddies
    // themselves stay.
    for (Buddy& b : buddies_) std::erase(b.groups, name);
    return empty();
  }
  if (method == "POST") {  // rename
    std::string to = textOf(body, "groupName");
    if (to.empty()) return failure(400, kInvalidGroup);
    // The group keeps its place in the list. Names are the only link between groups_ and the
    // buddies, so both must change together; a buddy left with the old name would drop out of the
    // group.
    std::replace(groups_.begin(), groups_.end(), name, to);
    for (Buddy& b : buddies_) std::replace(b.groups.begin(), b.groups.end(), name, to);
    return empty();
  }
  return {404, "", ""};
}

Reply Account::groupsList(const QueryFields& query) {
  Fields fields = fieldsOf(queryValues(query, "fields"));
  std::vector<std::string> wanted;
  std::string names = queryValue(query, "groupnames");
  // Splits at commas: "Friends,Work" gives "Friends" from 0 to the comma at 7, then "Work" from 8
  // to the end at 12, and start becomes 13, which ends the loop. A trailing comma adds no empty
  // name.
  for (size_t start = 0; start < names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    wanted.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  Json list = Json::array();
  for (const std::string& name : groups_) {
    // With no names given, all groups are listed. Otherwise they come in the order of groups_, not
    // of the query, and an unknown name is simply absent from the answer.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    Json group = {{"name", name}};
    if (fields.contacts) {
      Json contacts = Json::array();
      for (const Buddy& b : buddies_) {
        if (std::find(b.groups.begin(), b.groups.end(), name) != b.groups.end()) {
          contacts.push_back(contactRecord(b, fields));
        }
      }
      group["contacts"] = std::move(contacts);
    }
    list.push_back({{"group", std::move(group)}});
  }
  return ok({{"groups", std::move(list)}});
}

Reply Account::ignoreListResource(const std::string& method, const std::vector<std::string>& seg, const Json& body) {
  if (seg.size() == 3) {
    std::pair<std::string, std::string> user{seg[1], seg[2]};
    std::erase(ignored_, user);
    if (method == "PUT") ignored_.push_back(std::move(user));
    return method == "PUT" || method == "DELETE" ? empty() : Reply{404, "", ""};
  }
  // The list form adds its members to those already ignored; it does not replace the list.
  if (method == "PUT") {
    if (auto members = body.find("members"); members != body.end() && members->is_array()) {
      for (const Json& member : *members) {
        if (!member.is_object()) continue;
        std::pair<std::string, std::string> user{member.value("network", std::string("korvi")),
                                                 member.value("id", std::string())};
        // Erasing before appending leaves one entry for a pair that is sent again, now at the end
        // of the list.
        std::erase(ignored_, user);
        ignored_.push_back(std::move(user));
      }
    }
    return empty();
  }
  if (method != "GET") return {404, "", ""};
  Json list = Json::array();
  for (const auto& [network, id] : ignored_) list.push_back({{"ignoredUser", {{"id", id}, {"network", network}}}});
  return ok({{"ignoredUsers", std::move(list)}});
}

Reply Account::preferencesResource(const std::string& method, const QueryFields& query, const Json& body) {
  if (method == "PUT") {
    if (auto prefs = body.find("prefs"); prefs != body.end() && prefs->is_array()) {
      for (const Json& pref : *prefs) {
        if (!pref.is_object()) continue;
        const std::string category = pref.value("cat", std::string("general"));
        const std::string key = pref.value("key", std::string());
        // Only the keys sent change; other keys of the category keep their values.
        preferences_[category][key] = pref.value("value", std::string());
        // The other users' clients fetch the user's picture afresh.
        if (category == "general" && key == "displayImage") {
          Outgoing choice;
          choice.kind = Outgoing::Kind::DisplayImage;
          choice.text = pref.value("value", std::string());
          outgoing_.push_back(std::move(choice));
        }
      }
    }
    return empty();
  }
  if (method != "GET") return {404, "", ""};
  std::string key = queryValue(query, "key");
  Json list = Json::array();
  for (const auto& [name, value] : preferences_[queryValue(query, "cat")]) {
    // An empty key selects the whole category.
    if (key.empty() || key == name) list.push_back({{"preference", {{"key", name}, {"value", value}}}});
  }
  return ok({{"preferences", std::move(list)}});
}

// Replaces the whole record of a buddy with the same network and id, or appends a new one. No
// notification is queued here. The groups are registered first, because the record is moved from
// afterwards.
void Account::addBuddy(Buddy buddy) {
  std::lock_guard lock(mutex_);
  for (const std::string& group : buddy.groups) addGroupName(group);
  if (Buddy* existing = findBuddy(buddy.network, buddy.id)) {
    *existing = std::move(buddy);
  } else {
    buddies_.push_back(std::move(buddy));
  }
  persistLocked();
}

// This and the accessors below return copies made under the lock, so a caller can use them while
// requests go on changing the account.
std::vector<Buddy> Account::buddies() const {
  std::lock_guard lock(mutex_);
  return buddies_;
}

std::vector<std::string> Account::groups() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

Json Account::ownPresence() const {
  std::lock_guard lock(mutex_);
  return presence_;
}

Json Account::preferences() const {
  std::lock_guard lock(mutex_);
  return Json(preferences_);
}

std::vector<std::pair<std::string, std::string>> Account::ignoreList() const {
  std::lock_guard lock(mutex_);
  return ignored_;
}

// Opens a session without the rest of a log-in: no presence is announced and no demo step runs.
std::string Account::openSession() {
  std::lock_guard lock(mutex_);
  std::string sid = openSessionLocked();
  persistLocked();
  return sid;
}

std::string Account::openSessionLocked() {
  sessionId_ = "S" + std::to_string(++sessionCount_);
  // What waited while nobody was signed in is the new session's; anything
  // queued before belongs to the sessions it was queued for.
  const uint32_t start = waitingFrom_.value_or(nextSequence_);
  // What waited goes to one session only. If 7 and 8 were queued while nobody was signed in, this
  // session starts at 7, and another opened right after it starts at 9.
  waitingFrom_.reset();
  // Setting seen one below start means nothing is confirmed yet, so pruneLocked() keeps everything
  // from start on.
  sessions_[sessionId_] = Session{start, start - 1};
  return sessionId_;
}

void Account::closeSessionLocked(const std::string& sid, int logoffType) {
  // Type 2 signs out every endpoint of the user.
  if (logoffType == 2) {
    sessions_.clear();
    sessionId_.clear();
    return;
  }
  // An id that is not open closes the session opened last instead. With S1 and S2 open, closing S1
  // leaves S2 as the current one; closing S2 clears sessionId_ although S1 remains in sessions_.
  const bool known = sessions_.erase(sid) > 0;
  if (!known || sid == sessionId_) {
    sessions_.erase(sessionId_);
    sessionId_.clear();
  }
}

void Account::pruneLocked() {
  // With no session open the queue has to be kept for the next one.
  if (sessions_.empty()) return;
  uint32_t floor = waitingFrom_.value_or(nextSequence_);
  // Each session still needs what follows its seen mark, and the slowest one decides. If one has
  // seen up to 7 and another starts at 5 and has confirmed nothing, the floor is 5 and nothing
  // from 5 on is dropped.
  for (const auto& [sid, session] : sessions_) floor = std::min(floor, std::max(session.start, session.seen + 1));
  std::erase_if(notifications_, [floor](const Notification& n) { return n.sequence < floor; });
}

std::string Account::nextMessageIdLocked() { return messageIdStem_ + "-" + std::to_string(nextMessageId_++); }

// The number appears as totalEndpoints in the reply to a log-in.
void Account::setEndpoints(int endpoints) {
  std::lock_guard lock(mutex_);
  endpoints_ = endpoints;
}

std::string Account::sessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

uint32_t Account::queueNotification(const std::string& kind, Json notification) {
  std::lock_guard lock(mutex_);
  const uint32_t sequence = queueLocked(kind, std::move(notification));
  persistLocked();
  return sequence;
}

uint32_t Account::queueLocked(const std::string& kind, Json notification, const std::string& session) {
  uint32_t sequence = nextSequence_++;
  // The sequence is stored by name, which needs an object; any other value is replaced by an empty
  // one.
  if (!notification.is_object()) notification = Json::object();
  notification["sequence"] = sequence;
  // Only the first item queued in the absence sets the mark; later ones must not move it, or the
  // next session would miss those before them.
  if (sessions_.empty() && !waitingFrom_) waitingFrom_ = sequence;
  // The user's device is told that something waits, and by whom.
  if (!deviceToken_.empty()) {
    std::string sender = textOf(notification, "sender");
    if (auto contacts = notification.find("contact");
        sender.empty() && contacts != notification.end() && contacts->is_array() && !contacts->empty())
      sender = textOf(contacts->front(), "sender");
    Json payload = sender.empty() ? Json::object() : Json{{"u", sender}};
    // Equal payloads are owed once: three messages from one sender between two calls of
    // takePushes() make a single push.
    if (std::find(pushes_.begin(), pushes_.end(), payload) == pushes_.end()) pushes_.push_back(std::move(payload));
  }
  // The item is keyed by its kind, with the sequence inside. This comes last because it moves the
  // notification that the sender was read from.
  notifications_.push_back({sequence, session, Json{{kind, std::move(notification)}}});
  return sequence;
}

std::string Account::deviceToken() const {
  std::lock_guard lock(mutex_);
  return deviceToken_;
}

std::pair<std::string, std::vector<Json>> Account::takePushes() {
  std::lock_guard lock(mutex_);
  std::vector<Json> pushes;
  // The swap empties pushes_, so each payload is handed out once, and the single lock keeps the
  // token and its payloads together.
  pushes.swap(pushes_);
  return {deviceToken_, std::move(pushes)};
}

}  // namespace messenger_double
