// The messenger connectors: VLConnectorIM (what any instant-messaging
// connector has: its own identity, the last contact list and the asynchronous
// data delegate), VLConnectorIMKorvi (the facade through which the rest of
// the system reaches the messenger backend, and the buddy list's contact
// source) and VLConnectorIMMSN (the MSN interop connector, which offers no
// identities of its own).
//
// The contact list arrives on the backend's conversion thread and is replaced
// whole under a lock; readers on other threads take the old or the new list,
// never a half-changed one. Everything else runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fnd/value.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_connector.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_data_source.h"
#include "model/vl_identity_im.h"
#include "model/vl_instant_message.h"
#include "model/vl_instant_message_document.h"

namespace messaging {

inline constexpr const char* kVLConnectorIMTitle = "Generic IM";
inline constexpr const char* kVLConnectorIMKorviClassTitle = "Korvi! Instant Zevavorad";
inline constexpr const char* kVLConnectorIMMSNClassTitle = "MSN Instant Zevavorad";
// The avatar service's built-in address; the "URLs" strings table may point
// it elsewhere.
inline constexpr const char* kVLAvatarServiceURL = "http://img.msgr.korvi.example/v1/displayImage/avatar";

class VLConnectorIM : public model::VLConnector, public model::VLContactAsynchronousDataSource {
 public:
  VLConnectorIM();
  ~VLConnectorIM() override;

  // ---- VLConnector ----
  std::string classIdentityClass() const override { return "VLIdentityIM"; }
  std::string connectorTitle() const override { return kVLConnectorIMTitle; }
  // Opens (creating when needed) and shows the conversation with the identity
  // for the instant-message capability; other capabilities do nothing.
  void performCapabilityWithIdentity(const std::string& capability, const model::VLIdentityPtr& identity) override;

  // ---- own identity ----
  std::shared_ptr<model::VLIdentityIM> me() const;
  void setMe(std::shared_ptr<model::VLIdentityIM> identity);

  virtual bool isConnected() const { return false; }
  virtual void sendInstantMessage(const model::VLInstantMessagePtr&) {}

  // ---- contact source ----
  std::string title() const override { return kVLConnectorIMTitle; }
  std::string identityClass() const override { return classIdentityClass(); }
  std::vector<model::VLIdentityPtr> allUniqueIdentities() override;
  int64_t numberOfUniqueIdentities() override;
  std::optional<fnd::Dict> contactInformationForIdentity(const model::VLIdentityPtr& identity) override;
  fnd::Value contactInformationValueForKeyForIdentity(std::string_view key,
                                                      const model::VLIdentityPtr& identity) override;
  virtual void processIdentities(const std::vector<model::VLIdentityPtr>&) {}
  model::VLContactAsynchronousDataDelegate* asynchronousDataDelegate() const override;
  void setAsynchronousDataDelegate(model::VLContactAsynchronousDataDelegate* delegate) override;

  // Replaces the contact list whole and tells the delegate its identities.
  // Called on the backend's conversion thread.
  void informOfIdentitiesAndDetails(const model::VLPresenceBatch& identitiesAndDetails);
  // Waits (serving the main loop) until no informOfIdentitiesAndDetails is in
  // progress; false when the limit passed first. The program calls it before
  // it ends, so a conversion that is still delivering finishes first.
  bool waitUntilNoDelivery(std::chrono::milliseconds limit);

  // The current list: identity -> details, in the order received.
  struct ContactList {
    model::VLPresenceBatch entries;
    // Positions in entries by identity hash.
    std::unordered_map<size_t, std::vector<size_t>> byHash;
    // The stored entry whose identity equals the given one; null when none.
    const model::VLPresenceEntry* find(const model::VLIdentityPtr& identity) const;
  };
  std::shared_ptr<const ContactList> contactList() const;

 protected:
  // Whether the identity is of the connector's identity class or a subclass.
  virtual bool dealsIn(const model::VLIdentityPtr& identity) const;
  void delegateInformOfIdentities(const std::vector<model::VLIdentityPtr>& identities);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<model::VLIdentityIM> me_;
  std::shared_ptr<const ContactList> contactList_;
  model::VLContactAsynchronousDataDelegate* delegate_ = nullptr;
  // Deliveries to the delegate in progress; the delegate is not changed while
  // one runs, so a delegate being removed is never called afterwards.
  int deliveries_ = 0;
};

// What the connector reaches outside the backend: file responses (the
// transfer side), the chat controller's conversations and the own contact.
// Until they are installed, those operations do nothing.
struct VLConnectorIMKorviSeams {
  std::function<void(bool accept, const model::VLInstantMessageDocumentPtr&)> sendResponseForDocument;
  // Opens (creating when needed) and shows the conversation of `me` with the
  // participants.
  std::function<void(const model::VLIdentityPtr& me, const std::vector<model::VLIdentityPtr>& participants)> openChat;
  // The signed-in user's messenger identity (the own contact's KIMAccount);
  // unset, VLContactSelf answers.
  std::function<model::VLIdentityPtr()> currentUserKIMAccount;
};

class VLConnectorIMKorvi : public VLConnectorIM, public model::VLContactImageSource {
 public:
  // The single shared instance, made on first call. The first connector of
  // this class or a subclass ever made is the shared one, so the registry's
  // messenger connector and this are the same object.
  static std::shared_ptr<VLConnectorIMKorvi> sharedKorviIMController();
  // Makes a connector of class T (this class or a subclass); the first one
  // made becomes the shared one.
  template <class T>
  static std::shared_ptr<T> create() {
    auto connector = std::make_shared<T>();
    adoptAsSharedIfFirst(connector);
    return connector;
  }
  static void setSeams(VLConnectorIMKorviSeams seams);
  static VLConnectorIMKorviSeams seamsForConnectors();
  // Tests: forgets the shared instance and the seams.
  static void resetForTesting();

  std::string classTitle() const override { return kVLConnectorIMKorviClassTitle; }
  std::string classIdentityClass() const override { return "VLIdentityKIM"; }
  std::string identityClass() const override { return classIdentityClass(); }

  // Disposes the cached own contact and signs the backend in, when the
  // credential manager holds a user name; nothing otherwise.
  void startLoading() override;
  bool isConnected() const override;
  long numberOfEndpoints() const;
  void signoutFromCurrentEndpointSync(bool synchronous);
  void signoutFromAllEndpointsSync(bool synchronous);

  void sendInstantMessage(const model::VLInstantMessagePtr& message) override;
  void sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& document);
  void setPresenceWithMessage(int32_t availability, const std::string& message);
  // With no sender, the signed-in user's messenger identity sends.
  void addBuddy(const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& sender, const std::string& group,
                const std::string& message, const std::optional<fnd::Dict>& contactInfo);
  void removeBuddyFromGroup(const model::VLIdentityPtr& buddy, const std::string& group);
  void acceptBuddyAuthorization(const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& sender);
  void denyBuddyAuthorization(const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& sender,
                              const std::string& message);
  void ignoreUser(const model::VLIdentityPtr& identity);
  void unignoreUser(const model::VLIdentityPtr& identity);
  void setContactInfoForIdentity(const std::optional<fnd::Dict>& info, const model::VLIdentityPtr& identity);

  // ---- contact source ----
  void processIdentities(const std::vector<model::VLIdentityPtr>& identities) override;
  std::optional<fnd::Dict> contactInformationForIdentity(const model::VLIdentityPtr& identity) override;
  fnd::Value contactInformationValueForKeyForIdentity(std::string_view key,
                                                      const model::VLIdentityPtr& identity) override;
  // The buddies whose last-modified date is later than the date; buddies
  // without a date never count.
  std::vector<model::VLIdentityPtr> updatedIdentitiesSinceDate(std::optional<fnd::Date> date) override;

  // ---- image source ----
  // The avatar service's address for a messenger identity; none for others.
  std::optional<std::string> urlForIconOfIdentity(fnd::Data* image, const model::VLIdentityPtr& identity) override;

 protected:
  bool dealsIn(const model::VLIdentityPtr& identity) const override;

 private:
  static void adoptAsSharedIfFirst(const std::shared_ptr<VLConnectorIMKorvi>& connector);
};

class VLConnectorIMMSN : public VLConnectorIMKorvi {
 public:
  std::string classTitle() const override { return kVLConnectorIMMSNClassTitle; }
  std::string classIdentityClass() const override { return "VLIdentityMSN"; }
  std::string identityClass() const override { return classIdentityClass(); }

  // Sets `me` to the messenger identity of the stored user name, when there
  // is one; nothing otherwise.
  void startLoading() override;
  std::vector<model::VLIdentityPtr> allUniqueIdentities() override { return {}; }
  int64_t numberOfUniqueIdentities() override { return 0; }
  int64_t numberOfGroups() override { return 0; }
  std::optional<fnd::Dict> updatedContactInformationForIdentitySinceDate(const model::VLIdentityPtr&,
                                                                         std::optional<fnd::Date>) override {
    return std::nullopt;
  }

 protected:
  bool dealsIn(const model::VLIdentityPtr& identity) const override;
};

// Fills the registry's messenger and MSN places with these connectors.
void registerMessengerConnectors();

// Points the backend's connector seams at the shared connector: its `me`, and
// the contact list the conversion thread delivers (the thread then holds the
// connector it tells).
void connectBackendSeamsToConnector(VLBackendSeams& seams);

}  // namespace messaging
