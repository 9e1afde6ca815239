// KMMessage: one instant message or SMS as the messenger web service carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fnd/object.h"
#include "fnd/value.h"
#include "messaging/km_identity.h"

namespace messaging {

class KMMessage;
using KMMessagePtr = std::shared_ptr<KMMessage>;

enum KMMessageType : int32_t {
  kKMMessageNormal = 0,
  kKMMessageOffline = 1,  // stored while the user was away
  kKMMessageSystem = 2,
};

// A value object; any thread. Texts that are empty stand for "none".
class KMMessage : public fnd::Object {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Fields {
    std::string content;
    KMIdentityPtr source;           // sender
    KMIdentityPtr target;           // recipient
    std::optional<fnd::Date> date;  // none: now
    std::string externalHash;
    int32_t type = kKMMessageNormal;
    bool local = false;  // written by the signed-in user
    bool echo = false;   // the service's echo of a message sent from another endpoint
    std::string messageId;
  };
  KMMessage(Key, Fields fields);

  static KMMessagePtr initWithFields(Fields fields);
  static KMMessagePtr initWithContentSourceTargetDateExternalHashTypeIsLocalIsEchoMessageId(
      std::string content, KMIdentityPtr source, KMIdentityPtr target, std::optional<fnd::Date> date,
      std::string externalHash, int32_t type, bool isLocal, bool isEcho, std::string messageId);
  // Echo NO, no message id.
  static KMMessagePtr initWithContentSourceTargetDateExternalHashTypeIsLocal(std::string content, KMIdentityPtr source,
                                                                             KMIdentityPtr target,
                                                                             std::optional<fnd::Date> date,
                                                                             std::string externalHash, int32_t type,
                                                                             bool isLocal);
  // Now, no hash, not local, no echo, no id.
  static KMMessagePtr initWithContentSourceTargetType(std::string content, KMIdentityPtr source, KMIdentityPtr target,
                                                      int32_t type);
  // Empty content, now.
  static KMMessagePtr init();

  const std::string& content() const { return content_; }
  void setContent(std::string content) { content_ = std::move(content); }
  const KMIdentityPtr& source() const { return source_; }
  void setSource(KMIdentityPtr source) { source_ = std::move(source); }
  const KMIdentityPtr& target() const { return target_; }
  void setTarget(KMIdentityPtr target) { target_ = std::move(target); }
  fnd::Date date() const { return date_; }
  void setDate(fnd::Date date) { date_ = date; }
  const std::string& externalHash() const { return externalHash_; }
  void setExternalHash(std::string hash) { externalHash_ = std::move(hash); }
  int32_t type() const { return type_; }
  void setType(int32_t type) { type_ = type; }
  bool isLocal() const { return local_; }
  void setLocal(bool local) { local_ = local; }
  bool isEcho() const { return echo_; }
  void setEcho(bool echo) { echo_ = echo; }
  const std::string& messageId() const { return messageId_; }
  void setMessageId(std::string id) { messageId_ = std::move(id); }

  // Content, source, target, date and hash, then type, local and echo, then the id.
  bool isEqualToMessage(const KMMessage& other) const;
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;
  std::string description() const override;
  KMMessagePtr copy() const;

  // Keyed archive: "cnt", "src", "tar", "dte", "hsh", "typ", "lcl", "ech", "mid"
  // (identities as their own archives). Reading restores every field.
  fnd::Dict archivedDictionary() const;
  static KMMessagePtr initWithArchivedDictionary(const fnd::Dict& archive);

 private:
  std::string content_;
  KMIdentityPtr source_;
  KMIdentityPtr target_;
  fnd::Date date_;
  std::string externalHash_;
  int32_t type_ = kKMMessageNormal;
  bool local_ = false;
  bool echo_ = false;
  std::string messageId_;
};

}  // namespace messaging
