// VLKMSGURLHandler: URLs of the messenger scheme ("kmsgr:" or "xx-kmsgr:"),
// "<command>?<parameters>", open conversations and fill the status message.
// A URL handled while the messenger account is not signed in is run at once
// and kept; the next successful login of the same user runs it again, a
// login of another user or a disconnection drops it. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "model/vl_identity.h"

namespace shell {

// What the handler reaches outside itself; defaultSeams() wires the real ones.
struct VLKMSGURLHandlerSeams {
  // The credential manager's user name and whether it is signed in.
  std::function<std::string()> userName;
  std::function<bool()> isAuthenticated;
  // The sender of the login-success notification to listen to (null: any).
  const void* loginSender = nullptr;
  // Creates and shows, without animation, the chat with that one participant.
  std::function<void(const model::VLIdentityPtr&)> openConversation;
  // Into the input field of the conversation now shown.
  std::function<void(const std::string&)> setChatText;
  std::function<int()> selectedTab;
  std::function<void(int)> selectTab;
  // Opens the availability bar's status field with the text.
  std::function<void(const std::string&)> setStatusMessageText;
};

class VLKMSGURLHandler {
 public:
  using Parameters = std::map<std::string, std::string>;
  // Longer URLs are refused.
  static constexpr size_t kMaxURLLength = 16 * 1024;

  static VLKMSGURLHandler& sharedHandler();
  static VLKMSGURLHandlerSeams defaultSeams();

  explicit VLKMSGURLHandler(VLKMSGURLHandlerSeams seams);
  const VLKMSGURLHandlerSeams& seams() const { return seams_; }
  VLKMSGURLHandler(const VLKMSGURLHandler&) = delete;
  VLKMSGURLHandler& operator=(const VLKMSGURLHandler&) = delete;

  // True when the URL was taken: the scheme, a non-empty resource specifier
  // with exactly one "?", and parameter values that decode.
  bool handleURL(const std::string& url);

  // Splits a URL into its lower-case command and parameters; nothing when it
  // is not a URL of the scheme.
  static std::optional<std::pair<std::string, Parameters>> parse(const std::string& url);
  // "korvi" for an id without an at sign or with a mail domain of the table
  // (compared without regard to case), "msn" otherwise.
  static std::string guessNetworkSpecifier(const std::optional<std::string>& userID);

  const std::map<std::string, std::vector<std::string>>& pendingURLs() const { return pendingURLs_; }
  const std::string& pendingURLsOwner() const { return pendingURLsOwner_; }

  void authenticationSuccessKorvi();
  void connectorIMKorviDisconnected();

 private:
  void handleSendIM(const Parameters& parameters, const std::string& network, const char* idKey,
                    const char* messageKey);
  void handleCustomStatus(const Parameters& parameters);

  VLKMSGURLHandlerSeams seams_;
  std::map<std::string, std::vector<std::string>> pendingURLs_;
  std::string pendingURLsOwner_;
  // Last: removed (waiting for a delivery in flight) before what the handlers use.
  fnd::ObserverHandle loginObserver_;
  fnd::ObserverHandle disconnectObserver_;
};

}  // namespace shell
