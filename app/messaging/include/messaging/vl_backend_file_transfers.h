// VLBackendFileTransfers: the messaging backend's part in file transfers. It
// sends the invitation of an outgoing file item, decides which offered files
// may be shown, turns each negotiation notification into a status of the
// conversation's file item, starts uploads and downloads on the relay client
// and reflects their progress and endings. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "messaging/km_file_transfer_service.h"
#include "messaging/km_service.h"
#include "model/vl_instant_message_document.h"
#include "ui/image.h"

namespace messaging {

// File-item status numbers.
enum VLFileTransferStatus : int32_t {
  kVLFileTransferOffered = 0,
  kVLFileTransferAccepted = 1,
  kVLFileTransferCancelled = 2,
  kVLFileTransferDeclined = 3,
  kVLFileTransferInTransfer = 4,
  kVLFileTransferComplete = 5,
  kVLFileTransferTimedOut = 6,
  kVLFileTransferFailed = 7,
};

// How long polls come every second after a transfer's step whose next step
// comes in a notification: after an own offer (the other side's answer,
// usually given within the minute), and after an accept on either side (the
// relay's token, which the service sends at once).
inline constexpr double kVLFileTransferAnswerWait = 60;
inline constexpr double kVLFileTransferStartWait = 30;

// The largest offered file that is shown (50 MiB, included).
inline constexpr int64_t kVLFileTransferMaxSize = 52'428'800;
// A received photo larger than this many pixels is scaled to fit 1024 x 1024.
inline constexpr int64_t kVLFileTransferMaxPhotoPixels = 1'048'576;
// A received photo needing more than 16 times that scale-down is refused
// from its header, before decoding.
inline constexpr int64_t kVLFileTransferMaxPhotoSourcePixels = 16 * kVLFileTransferMaxPhotoPixels;
// The formats a received photo is decoded in, told by its bytes: those of
// the photo file types offered (a phone's JPEG, PNG and GIF, and BMP and
// TIFF); an icon file or anything else is no photo.
inline constexpr ui::ImageFormats kVLFileTransferPhotoFormats = {
    ui::ImageFormat::Jpeg, ui::ImageFormat::Png, ui::ImageFormat::Gif, ui::ImageFormat::Bmp, ui::ImageFormat::Tiff};

// The chat controller's and the screens' operations used here; an unset one
// is skipped (a lookup then finds nothing).
struct VLFileTransferSeams {
  std::function<model::VLInstantMessageDocumentPtr(const std::string& sessionId)> fileTransferWithSessionID;
  std::function<void(const model::VLInstantMessageDocumentPtr&, const model::VLIdentityPtr&)>
      addDocumentMessageForContactWithIdentity;
  std::function<void(const model::VLInstantMessageDocumentPtr&, const model::VLIdentityPtr&)>
      removeDocumentMessageForContactWithIdentity;
  // Dismisses the item's question, when it still shows one (button 0).
  std::function<void(const model::VLInstantMessageDocumentPtr&)> dismissQuestionForDocument;
  // After an invitation: the next poll comes in 8 s.
  std::function<void()> pollSoon;
  // A step whose next step comes in a notification: polls come often for
  // that many seconds.
  std::function<void(double seconds)> pollOftenFor;
  // After the user's answer.
  std::function<void()> resetPollingScheduleForActivityEvent;
};

class VLBackendFileTransfers : public KMFileTransferServiceDelegate {
 public:
  // Where received files are kept: the relay client downloads into the
  // temporary folder, and a finished download moves here, beside the
  // per-user stores, so that its conversation can still open it after a
  // restart.
  static std::filesystem::path receivedFilesFolder();
  // Where the photos the user sends are kept, beside the received files, so
  // that their lines still open them after a restart.
  static std::filesystem::path sentFilesFolder();
  // Starts decoding the photo at `path` away from the window's thread; on
  // the main loop it becomes the item's picture, scaled to fit 1024 x 1024,
  // and nothing when it is not a picture or its header claims more than the
  // photo cap (then nothing is decoded). Returns at once; the item shows its
  // placeholder until then, and a result for an item that has gone, or that
  // names another file by then, is dropped.
  static void loadPhotoFromPath(const model::VLInstantMessagePhotoPtr& photo, const std::filesystem::path& path);
  static const std::array<std::string_view, 7>& allowedPhotoTransferTypes();
  static const std::array<std::string_view, 4>& allowedMovieTransferTypes();
  static const std::array<std::string_view, 8>& allowedDocumentTransferTypes();
  // The lower-case extension of the name's last component ("" when none).
  static std::string extensionOf(std::string_view name);

  void setSeams(VLFileTransferSeams seams) { seams_ = std::move(seams); }
  const VLFileTransferSeams& seams() const { return seams_; }
  // The web-service client and the relay client (not owned).
  void setServices(std::weak_ptr<KMService> service, std::weak_ptr<KMFileTransferService> relay);

  // Outgoing item from the send queue: new session id, invitation, status 0.
  void sendFileTransferInvitation(const model::VLInstantMessageDocumentPtr& item);
  // The user's answer to an offer.
  void sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& item);

  // ---- the web service's notifications and failures ----
  void didReceiveInvite(const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
                        const fnd::Value& files, bool isEcho);
  // status: accepted, declined or cancelled.
  void didReceiveAnswer(int32_t status, const KMIdentityPtr& from, const KMIdentityPtr& to,
                        const std::string& sessionId, bool isEcho);
  void didReceiveOutgoingTransfer(const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
                                  const std::string& token);
  void didReceiveIncomingTransfer(const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
                                  const std::string& fileName, const std::string& relayServer,
                                  const std::string& token);
  void didReceiveIncomingTransferError(const std::string& sessionId);
  // Any failed request or reported error of a session: status 7.
  void didFail(const std::string& sessionId);
  void didTimeoutOnFileTransferInit(const std::string& sessionId);

  // ---- KMFileTransferServiceDelegate ----
  void fileTransferServiceUpdateTransferProgressSessionId(KMFileTransferService&, float progress,
                                                          const std::string& sessionId) override;
  void fileTransferServiceTransferCompleteForSessionPath(KMFileTransferService&, const std::string& sessionId,
                                                         const std::optional<std::filesystem::path>& path) override;
  void fileTransferServiceTransferFailedWithErrorSessionId(KMFileTransferService&, const fnd::ErrorPtr& error,
                                                           const std::string& sessionId) override;
  void fileTransferServiceTransferTimedOutForSession(KMFileTransferService&, const std::string& sessionId) override;

 private:
  model::VLInstantMessageDocumentPtr itemFor(const std::string& sessionId) const;
  void setStatus(const std::string& sessionId, int32_t status) const;

  VLFileTransferSeams seams_;
  std::weak_ptr<KMService> service_;
  std::weak_ptr<KMFileTransferService> relay_;
};

}  // namespace messaging
