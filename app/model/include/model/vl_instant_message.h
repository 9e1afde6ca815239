// One item of a conversation: a text message or a buzz, with its sender,
// recipient, date, flags, the service's ids, and the parsed content of its
// text; the keys of that parsed content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"
#include "model/vl_identity.h"

namespace model {

// Keys of the attribute dictionaries (each text is its own name), written by
// the chat controller and the emoticon and URL parsers, read by the views.
inline constexpr const char* VLIMAttributeSourceLocation = "VLIMAttributeSourceLocation";  // number: start (characters)
inline constexpr const char* VLIMAttributeSourceLength = "VLIMAttributeSourceLength";      // number: length
inline constexpr const char* VLIMAttributeTitle = "VLIMAttributeTitle";        // string shown in place of the range
inline constexpr const char* VLIMAttributeURL = "VLIMAttributeURL";            // link target of the range
inline constexpr const char* VLIMAttributeImageURL = "VLIMAttributeImageURL";  // file URL of an image for the range
inline constexpr const char* VLIMAttributeImageSize = "VLIMAttributeImageSize";  // width, height in points
inline constexpr const char* VLIMAttributeHighlight = "VLIMAttributeHighlight";  // bool: title highlighted
inline constexpr const char* VLIMAttributeReplacementTitle = "replacementTitle";  // title of an emoticon image
inline constexpr const char* VLURLParserRange = "VLURLParserRange";  // the range, written by the URL parser

// The message types.
inline constexpr int32_t kVLInstantMessageTypeNormal = 0;
inline constexpr int32_t kVLInstantMessageTypeOffline = 1;
inline constexpr int32_t kVLInstantMessageTypeSystem = 2;

// A plain model object used on the main thread (the store rebuilds archived
// ones on whatever thread asks it).
class VLInstantMessage : public fnd::Object {
 public:
  struct Key {
    explicit Key() = default;
  };
  VLInstantMessage(Key, std::string text, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal, bool isEcho,
                   std::optional<std::string> messageId);

  // Dated now, type 0, no attributes and no external hash.
  static std::shared_ptr<VLInstantMessage> initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
      std::string text, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal, bool isEcho,
      std::optional<std::string> messageId);
  // The same, not an echo and without a message id.
  static std::shared_ptr<VLInstantMessage> initWithTextFromSenderToRecipientIsLocal(std::string text,
                                                                                   VLIdentityPtr sender,
                                                                                   VLIdentityPtr recipient,
                                                                                   bool isLocal);

  // A transfer item answers the text of its state instead.
  virtual const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  // The rich form of the text that a view keeps here; null until one does.
  const fnd::ObjectPtr& attributedText() const { return attributedText_; }
  void setAttributedText(fnd::ObjectPtr text) { attributedText_ = std::move(text); }
  const VLIdentityPtr& sender() const { return sender_; }
  void setSender(VLIdentityPtr sender) { sender_ = std::move(sender); }
  const VLIdentityPtr& recipient() const { return recipient_; }
  void setRecipient(VLIdentityPtr recipient) { recipient_ = std::move(recipient); }
  fnd::Date date() const { return date_; }
  void setDate(fnd::Date date) { date_ = date; }
  const std::vector<fnd::Dict>& attributes() const { return attributes_; }
  void setAttributes(std::vector<fnd::Dict> attributes) { attributes_ = std::move(attributes); }
  const std::optional<std::string>& externalHash() const { return externalHash_; }
  void setExternalHash(std::optional<std::string> hash) { externalHash_ = std::move(hash); }
  int32_t type() const { return type_; }
  void setType(int32_t type) { type_ = type; }
  bool isLocal() const { return isLocal_; }
  void setIsLocal(bool local) { isLocal_ = local; }
  bool isEcho() const { return echo_; }
  void setEcho(bool echo) { echo_ = echo; }
  const std::optional<std::string>& messageId() const { return messageId_; }
  void setMessageId(std::optional<std::string> id) { messageId_ = std::move(id); }

  // The text is exactly "<ding>".
  bool isBuzz() const { return text_ == "<ding>"; }

  // A new object of the same class with every field of this one.
  virtual std::shared_ptr<VLInstantMessage> copy() const;

  // "<Class 0x...: "text" sender -> recipient local=N id=...>" (raw ids).
  std::string description() const override;

 protected:
  virtual const char* className() const { return "VLInstantMessage"; }

 private:
  std::string text_;
  fnd::ObjectPtr attributedText_;
  VLIdentityPtr sender_;
  VLIdentityPtr recipient_;
  fnd::Date date_;
  std::vector<fnd::Dict> attributes_;
  std::optional<std::string> externalHash_;
  int32_t type_ = kVLInstantMessageTypeNormal;
  bool isLocal_ = false;
  bool echo_ = false;
  std::optional<std::string> messageId_;
};

using VLInstantMessagePtr = std::shared_ptr<VLInstantMessage>;

}  // namespace model
