// KMIdentity: a user on one network of the messenger web service, with the
// network (cloud) table and the user-id normalisation rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/object.h"
#include "fnd/value.h"

namespace messaging {

class KMIdentity;
using KMIdentityPtr = std::shared_ptr<KMIdentity>;

// Network numbers of the cloud table.
enum KMCloud : int32_t {
  kKMCloudKorvi = 0,
  kKMCloudLcs = 1,
  kKMCloudMsn = 2,
  kKMCloudAim = 3,
  kKMCloudGtalk = 4,
  kKMCloudIcq = 5,
  kKMCloudQq = 6,
  kKMCloudIrc = 7,
  kKMCloudSkype = 8,
  kKMCloudIbm = 9,
  kKMCloudKp = 10,
  kKMCloudTamblet = 100,
  kKMCloudPhone = 999,  // a telephone number reached by SMS
};

// A value object: any thread may make and read identities; one that is shared
// between threads must not be changed with the setters.
class KMIdentity : public fnd::Object {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  KMIdentity(Key, std::string uid, int32_t cloud) : uid_(std::move(uid)), cloud_(cloud) {}

  // Sets uid and cloud, then normalises the uid by the cloud's rules.
  static KMIdentityPtr initWithUidCloud(std::string_view uid, int32_t cloud);
  static KMIdentityPtr initWithUid(std::string_view uid) { return initWithUidCloud(uid, kKMCloudKorvi); }
  // The cloud named by cloudForIdentifier (an unknown name gives cloud -1).
  static KMIdentityPtr initWithUidCloudIdentifier(std::string_view uid, std::string_view cloudIdentifier);
  static KMIdentityPtr identityWithUid(std::string_view uid) { return initWithUid(uid); }
  static KMIdentityPtr identityWithUidCloud(std::string_view uid, int32_t cloud) {
    return initWithUidCloud(uid, cloud);
  }
  static KMIdentityPtr identityWithUidCloudIdentifier(std::string_view uid, std::string_view cloudIdentifier) {
    return initWithUidCloudIdentifier(uid, cloudIdentifier);
  }

  // The network's name for a number; nothing for numbers outside the table.
  static std::optional<std::string> identifierForCloud(int32_t cloud);
  // The number for a name, ignoring case: 0 for an empty name, -1 for an unknown one.
  static int32_t cloudForIdentifier(std::string_view identifier);

  // Keeps a-z, 0-9, "_", "@", " ", "+", "-" and "."; lowers A-Z; drops the rest.
  static std::string sanitizeUid(std::string_view uid);
  // Rewrites uid by the rules of its cloud (phone numbers, the maker's mail
  // domains, sanitising). Setting uid or cloud later does not normalise.
  void normalize();

  // The user's id; empty stands for "none".
  const std::string& uid() const { return uid_; }
  void setUid(std::string uid) { uid_ = std::move(uid); }
  int32_t cloud() const { return cloud_; }
  void setCloud(int32_t cloud) { cloud_ = cloud; }
  // identifierForCloud(cloud()).
  std::optional<std::string> cloudIdentifier() const { return identifierForCloud(cloud_); }
  void setCloudIdentifier(std::string_view identifier) { cloud_ = cloudForIdentifier(identifier); }

  // Equal clouds and exactly equal uids.
  bool isEqualToIdentity(const KMIdentity& other) const;
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;
  // "<KMIdentity: 0x..., uid: bob, cloud: korvi>".
  std::string description() const override;
  // A new identity made from the same values (and normalised again).
  KMIdentityPtr copy() const { return initWithUidCloud(uid_, cloud_); }

  // Keyed archive: "uid" (text) and "cld" (integer). Reading sets both
  // without normalising; nothing when the archive is not such a map.
  fnd::Dict archivedDictionary() const;
  static KMIdentityPtr initWithArchivedDictionary(const fnd::Dict& archive);

 private:
  std::string uid_;
  int32_t cloud_ = kKMCloudKorvi;
};

}  // namespace messaging
