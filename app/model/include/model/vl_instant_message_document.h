// Conversation items that stand for a file transfer, and for a photo sent or
// received that way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/vl_instant_message.h"
#include "ui/alert_view.h"
#include "ui/image.h"

namespace model {

// Posted by setStatus for the final states 2, 3, 5 and 7, with the item as
// object; on the thread that sets the status.
inline constexpr const char* kVLInstantMessageDocumentProgressCompletionNotification =
    "VLInstantMessageDocumentProgressCompletionNotification";

// Posted by every setStatus and setProgress with the item as sender, so that
// views showing the item follow it; on the thread that sets the value.
inline constexpr const char* kVLInstantMessageDocumentStatusChangedNotification =
    "VLInstantMessageDocumentStatusChangedNotification";
inline constexpr const char* kVLInstantMessageDocumentProgressChangedNotification =
    "VLInstantMessageDocumentProgressChangedNotification";

// Posted when a photo's picture comes or is refused (setImage,
// refusePicture), with the photo as sender; on the thread that sets it.
inline constexpr const char* kVLInstantMessagePhotoPictureNotification = "VLInstantMessagePhotoPictureNotification";

class VLInstantMessageDocument : public VLInstantMessage {
 public:
  // Transfer states.
  enum Status : int32_t {
    kStatusNone = -1,
    kStatusOffered = 0,
    kStatusAccepted = 1,
    kStatusCancelled = 2,
    kStatusDeclined = 3,
    kStatusInTransfer = 4,
    kStatusComplete = 5,
    kStatusTimedOut = 6,
    kStatusFailed = 7,
  };

  using VLInstantMessage::VLInstantMessage;

  // Text and name are the file name; status -1; a download when not local;
  // not an echo.
  static std::shared_ptr<VLInstantMessageDocument> initWithNameAndSizeFromIdentityToIdentityIsLocal(
      std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  uint32_t size() const { return size_; }
  void setSize(uint32_t size) { size_ = size; }
  const std::optional<std::string>& path() const { return path_; }
  void setPath(std::optional<std::string> path) { path_ = std::move(path); }
  const std::optional<std::string>& sessionID() const { return sessionID_; }
  void setSessionID(std::optional<std::string> id) { sessionID_ = std::move(id); }
  int32_t status() const { return status_; }
  // Clears the attributes, stores the status and, for cancelled, declined,
  // complete and failed, posts the completion notification.
  void setStatus(int32_t status);
  float progress() const { return progress_; }
  void setProgress(float progress);
  bool isDownload() const { return download_; }
  void setDownload(bool download) { download_ = download; }
  bool ignoreEcho() const { return ignoreEcho_; }
  void setIgnoreEcho(bool ignore) { ignoreEcho_ = ignore; }
  // The incoming-transfer question shown for this item, kept so that it can
  // be dismissed when another endpoint of the account answered.
  const std::shared_ptr<ui::AlertView>& alertView() const { return alertView_; }
  void setAlertView(std::shared_ptr<ui::AlertView> alert) { alertView_ = std::move(alert); }

  // The line shown for the transfer: its state, filled with the file name
  // ("Sending a.pdf", "Received a.pdf", "a.pdf timed out", ...). isEcho()
  // says the last state change came from another endpoint of the account.
  const std::string& text() const override;
  // The status text of a state for a file name.
  static std::string statusText(int32_t status, bool isDownload, bool isEcho, const std::string& name);

  // "<Class:0x... filename: "name", sender: raw, recipient:raw, status:N, sessionID:id>".
  std::string description() const override;

  std::shared_ptr<VLInstantMessage> copy() const override;

 protected:
  const char* className() const override { return "VLInstantMessageDocument"; }
  template <class T>
  static std::shared_ptr<T> build(std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient,
                                  bool isLocal);

 private:
  std::string name_;
  uint32_t size_ = 0;
  std::optional<std::string> path_;
  std::optional<std::string> sessionID_;
  int32_t status_ = kStatusNone;
  float progress_ = 0;
  bool download_ = false;
  bool ignoreEcho_ = false;
  std::shared_ptr<ui::AlertView> alertView_;
  mutable std::string statusText_;  // what text() answered last
};

class VLInstantMessagePhoto : public VLInstantMessageDocument {
 public:
  using VLInstantMessageDocument::VLInstantMessageDocument;

  static std::shared_ptr<VLInstantMessagePhoto> initWithNameAndSizeFromIdentityToIdentityIsLocal(
      std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal);

  const ui::Image& image() const { return image_; }
  // Stores the picture and posts the picture notification; a picture being
  // decoded has come.
  void setImage(ui::Image image);

  // A received photo's picture is decoded from its file away from the
  // window's thread: beginDecoding says it is under way; setImage or, when
  // the decoder refused the file, refusePicture ends it.
  void beginDecoding() {
    decoding_ = true;
    refused_ = false;
  }
  bool isDecoding() const { return decoding_; }
  void refusePicture();
  // The decoder refused the photo's file: there is no picture to show.
  bool isPictureRefused() const { return refused_; }

  std::shared_ptr<VLInstantMessage> copy() const override;

 protected:
  const char* className() const override { return "VLInstantMessagePhoto"; }

 private:
  ui::Image image_;
  bool decoding_ = false;
  bool refused_ = false;
};

using VLInstantMessageDocumentPtr = std::shared_ptr<VLInstantMessageDocument>;
using VLInstantMessagePhotoPtr = std::shared_ptr<VLInstantMessagePhoto>;

}  // namespace model
