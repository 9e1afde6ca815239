// KMMessage: construction, equality, hash, description and archive.
#include "messaging/km_message.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "fnd/clock.h"

namespace messaging {

namespace {

// Holds one chat message as a value: built once from a Fields record, then compared, hashed,
// copied, printed or archived. The init variants, copy() and the archive reader all go through
// initWithFields() to the one constructor, which is where a missing date becomes the current time.
// Equality and hash cover the same nine fields and must be changed together. Source and target may
// be null throughout, and this helper treats two null identities as equal and a null and a
// non-null one as different.
bool sameIdentity(const KMIdentityPtr& a, const KMIdentityPtr& b) {
  if (!a && !b) return true;
  return a && b && a->isEqualToIdentity(*b);
}

// The result depends on the order of the calls, so swapping source and target normally gives
// another hash. Reordering the calls in hash() changes the values it returns.
void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Shifts the 2001-based time to the Unix epoch and drops the fraction of a second. gmtime_r gives
// UTC, which is what makes the fixed "+0000" true; a local-time call here would need a real
// offset.
std::string dateText(fnd::Date date) {
  auto seconds = static_cast<time_t>(date.secondsSince2001 + fnd::kSecondsFrom1970To2001);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

const char* typeName(int32_t type) {
  switch (type) {
    case kKMMessageNormal:
      return "normal";
    case kKMMessageOffline:
      return "offline";
    case kKMMessageSystem:
      return "system";
    default:
      return "<undefined>";
  }
}

}  // namespace

// An absent date is stamped with the clock's present time, so a caller that wants "unknown" has to
// pass some date itself, as the archive reader does.
KMMessage::KMMessage(Key, Fields fields)
    : content_(std::move(fields.content)),
      source_(std::move(fields.source)),
      target_(std::move(fields.target)),
      date_(fields.date.value_or(fnd::Date{fnd::Clock::secondsSince2001()})),
      externalHash_(std::move(fields.externalHash)),
      type_(fields.type),
      local_(fields.local),
      echo_(fields.echo),
      messageId_(std::move(fields.messageId)) {}

KMMessagePtr KMMessage::initWithFields(Fields fields) { return std::make_shared<KMMessage>(Key(), std::move(fields)); }

KMMessagePtr KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocalIsEchoMessageId(
    std::string content, KMIdentityPtr source, KMIdentityPtr target, std::optional<fnd::Date> date,
    std::string externalHash, int32_t type, bool isLocal, bool isEcho, std::string messageId) {
  // The braces fill Fields by position, so the order here must follow its declaration. The shorter
  // variants leave the trailing members to their defaults.
  return initWithFields({std::move(content), std::move(source), std::move(target), date, std::move(externalHash), type,
                         isLocal, isEcho, std::move(messageId)});
}

KMMessagePtr KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocal(
    std::string content, KMIdentityPtr source, KMIdentityPtr target, std::optional<fnd::Date> date,
    std::string externalHash, int32_t type, bool isLocal) {
  return initWithFields(
      {std::move(content), std::move(source), std::move(target), date, std::move(externalHash), type, isLocal});
}

KMMessagePtr KMMessage::initWithContentSourceTargetType(std::string content, KMIdentityPtr source, KMIdentityPtr target,
                                                        int32_t type) {
  return initWithFields({std::move(content), std::move(source), std::move(target), std::nullopt, {}, type});
}

KMMessagePtr KMMessage::init() { return initWithFields({}); }

// The date takes part, so two messages with the same text built without a date at different
// moments normally differ.
bool KMMessage::isEqualToMessage(const KMMessage& other) const {
  return content_ == other.content_ && sameIdentity(source_, other.source_) && sameIdentity(target_, other.target_) &&
         date_ == other.date_ && externalHash_ == other.externalHash_ && type_ == other.type_ &&
         local_ == other.local_ && echo_ == other.echo_ && messageId_ == other.messageId_;
}

bool KMMessage::isEqual(const fnd::Object& other) const {
  const auto* message = dynamic_cast<const KMMessage*>(&other);
  return message && isEqualToMessage(*message);
}

size_t KMMessage::hash() const {
  size_t seed = std::hash<std::string>()(content_);
  // A null identity counts as 0, in step with sameIdentity(), where two nulls are equal.
  mix(seed, source_ ? source_->hash() : 0);
  mix(seed, target_ ? target_->hash() : 0);
  mix(seed, std::hash<double>()(date_.secondsSince2001));
  mix(seed, std::hash<std::string>()(externalHash_));
  mix(seed, std::hash<std::string>()(messageId_));
  mix(seed, static_cast<size_t>(type_));
  // Packs both flags into one number: local alone gives 2, echo alone 1, both 3, neither 0.
  mix(seed, (local_ ? 2u : 0u) | (echo_ ? 1u : 0u));
  return seed;
}

// Meant for reading, not for comparing: echo_ and messageId_ are not printed, so unequal messages
// can give the same fields here.
std::string KMMessage::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  auto orNull = [](const std::string& s) { return s.empty() ? std::string("(null)") : s; };
  return "<KMMessage: " + std::string(address) + "\n\tcontent: " + orNull(content_) +
         "\n\ttarget: " + (target_ ? target_->description() : "(null)") +
         "\n\tsource: " + (source_ ? source_->description() : "(null)") + "\n\tdate: " + dateText(date_) +
         "\n\texternalHash: " + orNull(externalHash_) + "\n\ttype: " + typeName(type_) +
         "\n\tlocal: " + (local_ ? "YES" : "NO") + ">";
}

// Passes date_ along explicitly; leaving it out would stamp the copy with the current time and
// make it unequal to its source.
KMMessagePtr KMMessage::copy() const {
  return initWithFields({content_, source_ ? source_->copy() : nullptr, target_ ? target_->copy() : nullptr, date_,
                         externalHash_, type_, local_, echo_, messageId_});
}

// Empty strings and null identities are left out, and the reader must take a missing key as empty.
// The date, type and both flags are always written, the flags as 0 or 1.
fnd::Dict KMMessage::archivedDictionary() const {
  fnd::Dict archive;
  if (!content_.empty()) archive.set("cnt", content_);
  if (source_) archive.set("src", source_->archivedDictionary());
  if (target_) archive.set("tar", target_->archivedDictionary());
  archive.set("dte", date_);
  if (!externalHash_.empty()) archive.set("hsh", externalHash_);
  archive.set("typ", static_cast<int64_t>(type_));
  archive.set("lcl", static_cast<int64_t>(local_ ? 1 : 0));
  archive.set("ech", static_cast<int64_t>(echo_ ? 1 : 0));
  if (!messageId_.empty()) archive.set("mid", messageId_);
  return archive;
}

KMMessagePtr KMMessage::initWithArchivedDictionary(const fnd::Dict& archive) {
  Fields fields;
  fields.content = archive.get("cnt").toString();
  // An identity that is missing, not a map, or refused by KMIdentity leaves the field null; the
  // message itself is still built.
  if (const fnd::Dict* source = archive.get("src").asDict())
    fields.source = KMIdentity::initWithArchivedDictionary(*source);
  if (const fnd::Dict* target = archive.get("tar").asDict())
    fields.target = KMIdentity::initWithArchivedDictionary(*target);
  // Falls back to a default Date rather than to no date, because the constructor would turn an
  // absent one into the time of loading.
  fields.date = archive.get("dte").asDate().value_or(fnd::Date{});
  fields.externalHash = archive.get("hsh").toString();
  fields.type = static_cast<int32_t>(archive.get("typ").toInteger());
  fields.local = archive.get("lcl").toInteger() != 0;
  fields.echo = archive.get("ech").toInteger() != 0;
  fields.messageId = archive.get("mid").toString();
  return initWithFields(std::move(fields));
}

}  // namespace messaging
