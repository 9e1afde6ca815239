// VLBackendIMKorvi: the one adaptor between the messenger web-service client
// and the application: connection state, the sign-in choice, login and its
// reply, the poll loop with its keep-alive, endpoint activation and sign-out.
// Everything runs on the main thread. The chat controller and the event
// sounds are reached through the seams below until they exist.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fnd/notification.h"
#include "messaging/km_service.h"
#include "messaging/km_service_delegate.h"
#include "messaging/vl_backend_poll_schedule.h"

namespace messaging {

inline constexpr const char* kVLConnectorIMKorviConnecting = "VLConnectorIMKorviConnecting";
inline constexpr const char* kConnectorIMKorviConnectedSuccessfully = "connectorIMKorviConnectedSuccessfully";
inline constexpr const char* kConnectorIMKorviDisconnected = "connectorIMKorviDisconnected";

// The operations of the chat controller and the sound set the backend uses.
struct VLBackendSeams {
  std::function<void()> updateSelfAvailabilityStateOrMessage;
  std::function<void(const std::string&)> playSoundForEvent;  // e.g. "login.aif"
  std::function<void(bool)> setMute;
  std::function<bool()> isInBackground;
  std::function<uint64_t()> deviceFeatures;  // bits 0 voice, 1 video, 2 video device
  std::function<std::string()> displayName;  // the application's display name
};

class VLBackendIMKorvi : public KMServiceDelegate, public std::enable_shared_from_this<VLBackendIMKorvi> {
 public:
  enum ConnectionState : int32_t { Disconnected = 0, Authenticating = 1, LoggingIn = 2, Connected = 3 };

  static std::shared_ptr<VLBackendIMKorvi> sharedBackend();
  static void dispose();  // tests and termination: the next sharedBackend() makes anew

  VLBackendIMKorvi();
  ~VLBackendIMKorvi() override;

  void setSeams(VLBackendSeams seams) { seams_ = std::move(seams); }
  // Receives the contact list of the login reply (the model's handling).
  std::function<void(const fnd::Array&)> onContacts;

  int32_t connectionState() const { return connectionState_; }
  bool isConnected() const { return connectionState_ == Connected; }
  std::shared_ptr<KMService> messengerService() const { return messengerService_; }
  VLBackendPollSchedule& pollSchedule() { return schedule_; }

  void signIn();
  void initializeAllMessengerServicesWithCookies(const fnd::Dict& cookies);
  void beginPeriodicals();
  void endPeriodicals() { schedule_.endPeriodicals(); }
  void saveSessionState();
  void sendMpopActivate();
  void refreshCookies();
  void signOutWithTypeSynchronous(int32_t type, bool synchronous);
  void signOutWithType(int32_t type) { signOutWithTypeSynchronous(type, false); }
  void signOutAndReset();
  void applicationWillEnterForeground();
  long numberOfEndpoints() const;
  long endpointState() const;

  // ---- KMServiceDelegate ----
  void messengerServiceDidBeginLogin(KMService&, const fnd::Dict& result) override;
  void messengerServiceDidFailBeginLogin(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveNotifications(KMService&, const fnd::Dict* reply) override;
  void messengerServiceDidFailReceiveNotifications(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveCrumb(KMService&, const std::string& crumb) override;
  void messengerServiceDidCheckForExistingLogin(KMService&, bool loggedIn) override;
  void messengerServiceDidFailCheckForExistingLogin(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidSendKeepAlive(KMService&) override;
  void messengerServiceDidLogout(KMService&) override;
  void messengerServiceDidFailLogout(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService&, long state, long count) override;
  void messengerServiceDidFailReceiveContacts(KMService&, const fnd::ErrorPtr& error) override;

 private:
  void authenticate();
  void authenticationSucceeded();
  void authenticationFailed();
  void logIntoNetworks();
  void resumeExistingSession();
  void disconnected();  // state 0, own status refreshed, disconnected posted
  void refreshCookiesSucceeded();
  void post(const char* name);
  void updateSelfAvailability();

  int32_t connectionState_ = Disconnected;
  std::shared_ptr<KMService> messengerService_;
  VLBackendPollSchedule schedule_;
  VLBackendSeams seams_;
  bool resumeSession_ = false;
  double lastActivateSent_ = 0;  // wall seconds since 1970; 0: never
  fnd::ObserverHandle loginSuccess_;
  fnd::ObserverHandle loginFailure_;
  fnd::ObserverHandle refreshSuccess_;
  fnd::ObserverHandle refreshFailure_;
};

}  // namespace messaging
