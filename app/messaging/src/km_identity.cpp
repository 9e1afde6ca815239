// KMIdentity: the cloud table, uid sanitising and normalisation, equality and archive.
#include "messaging/km_identity.h"

#include <array>
#include <cstdio>
#include <functional>

#include "messaging/config.h"
#include "messaging/km_phone_number_helpers.h"
#include "model/config.h"

namespace messaging {

namespace {

// Builds account identities from a raw uid and a cloud number, and turns them into names, hashes,
// log text and archives. The init methods that take a uid pass through normalize(), so different
// spellings of one account end up with the same uid_ before equality or hash sees them. Restoring
// from an archive skips that step and takes the stored uid as it is. The table that starts here
// serves both directions of the cloud name lookup.
struct CloudName {
  int32_t cloud;
  const char* name;
};

constexpr std::array<CloudName, 13> kClouds{{
    {kKMCloudKorvi, "korvi"},
    {kKMCloudLcs, "lcs"},
    {kKMCloudMsn, "msn"},
    {kKMCloudAim, "aim"},
    {kKMCloudGtalk, "gtalk"},
    {kKMCloudIcq, "icq"},
    {kKMCloudQq, "qq"},
    {kKMCloudIrc, "irc"},
    {kKMCloudSkype, "skype"},
    {kKMCloudIbm, "ibm"},
    {kKMCloudKp, "kp"},
    {kKMCloudTamblet, "tamblet"},
    {kKMCloudPhone, "phone"},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

KMIdentityPtr KMIdentity::initWithUidCloud(std::string_view uid, int32_t cloud) {
  auto identity = std::make_shared<KMIdentity>(Key(), std::string(uid), cloud);
  identity->normalize();
  return identity;
}

KMIdentityPtr KMIdentity::initWithUidCloudIdentifier(std::string_view uid, std::string_view cloudIdentifier) {
  return initWithUidCloud(uid, cloudForIdentifier(cloudIdentifier));
}

std::optional<std::string> KMIdentity::identifierForCloud(int32_t cloud) {
  for (const auto& entry : kClouds) {
    if (entry.cloud == cloud) return std::string(entry.name);
  }
  return std::nullopt;
}

// An empty name means the Korvi cloud, while a name that is not in the table gives -1, so callers
// can tell the two apart. Case is ignored: "MSN" finds the "msn" entry.
int32_t KMIdentity::cloudForIdentifier(std::string_view identifier) {
  if (identifier.empty()) return kKMCloudKorvi;
  for (const auto& entry : kClouds) {
    if (equalsIgnoringCase(identifier, entry.name)) return entry.cloud;
  }
  return -1;
}

std::string KMIdentity::sanitizeUid(std::string_view uid) {
  std::string out;
  out.reserve(uid.size());
  for (char c : uid) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' || c == ' ' || c == '+' || c == '-' ||
        c == '.') {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  return out;
}

// A phone uid that cannot be normalised stays exactly as given and is not sanitised either. The
// mail rules further down apply to the Korvi cloud only, and compare against a uid that is already
// lower-case.
void KMIdentity::normalize() {
  if (cloud_ == kKMCloudPhone) {
    if (auto normalized = KMPhoneNumberHelpers::normalizePhoneNumber(uid_)) uid_ = normalized->normalizedNumber;
    return;
  }
  uid_ = sanitizeUid(uid_);
  if (cloud_ != kKMCloudKorvi) return;
  // An address on the maker's mail service becomes the bare id, except on the
  // exempt regional domain.
  auto settings = model::config();
  // Without the empty check the search would be for a bare "@", and every address would count as
  // exempt.
  if (!settings->exemptRegionalMailDomain.empty() &&
      uid_.find("@" + settings->exemptRegionalMailDomain) != std::string::npos) {
    return;
  }
  if (settings->makerDomainName.empty()) return;
  size_t at = uid_.find("@" + settings->makerDomainName + ".");
  if (at != std::string::npos) uid_.erase(at);
}

bool KMIdentity::isEqualToIdentity(const KMIdentity& other) const {
  return cloud_ == other.cloud_ && uid_ == other.uid_;
}

bool KMIdentity::isEqual(const fnd::Object& other) const {
  const auto* identity = dynamic_cast<const KMIdentity*>(&other);
  return identity && isEqualToIdentity(*identity);
}

// Uses the same two fields as isEqualToIdentity, so equal identities hash alike.
size_t KMIdentity::hash() const { return std::hash<std::string>()(uid_ + "-" + std::to_string(cloud_)); }

std::string KMIdentity::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<KMIdentity: " + std::string(address) + ", uid: " + (uid_.empty() ? "(null)" : uid_) +
         ", cloud: " + cloudIdentifier().value_or("(null)") + ">";
}

fnd::Dict KMIdentity::archivedDictionary() const {
  fnd::Dict archive;
  if (!uid_.empty()) archive.set("uid", uid_);
  archive.set("cld", static_cast<int64_t>(cloud_));
  return archive;
}

// A uid of another type than string rejects the archive; a missing one is accepted, since
// archivedDictionary() leaves out an empty uid.
KMIdentityPtr KMIdentity::initWithArchivedDictionary(const fnd::Dict& archive) {
  const fnd::Value& uid = archive.get("uid");
  if (!uid.isNull() && !uid.isString()) return nullptr;
  auto identity =
      std::make_shared<KMIdentity>(Key(), uid.toString(), static_cast<int32_t>(archive.get("cld").toInteger()));
  return identity;
}

}  // namespace messaging
