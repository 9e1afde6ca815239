// A person's status message: a short text, an optional link and a date. It
// is stored and sent as one text (the text, a blank and the link), and a
// received text gives its trailing link back. Immutable once made; safe to
// hand between threads after creation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/object.h"
#include "fnd/value.h"
#include "model/url.h"

namespace model {

class VLStatusMessage : public fnd::Object {
 public:
  // Takes text, link and date as they are, without parsing.
  VLStatusMessage(std::string text, std::optional<Url> url, fnd::Date date);

  static std::shared_ptr<VLStatusMessage> initWithTextURLAndDate(std::string text, std::optional<Url> url,
                                                                 fnd::Date date);
  // Text and link typed separately, dated now.
  static std::shared_ptr<VLStatusMessage> initWithTextAndURL(std::string text, std::optional<Url> url);
  // A stored or received text: when it holds a ":" and the URL parser finds
  // addresses in it, the last one becomes the link, and when that address
  // ends the text it is cut off together with the character before it and the
  // rest is trimmed of blanks and tabs. Otherwise the text stays whole.
  static std::shared_ptr<VLStatusMessage> initWithTextAndDate(std::string_view text, fnd::Date date);
  // As initWithTextAndDate, dated now.
  static std::shared_ptr<VLStatusMessage> initWithText(std::string_view text);

  // The display text: the text cut to 32 UTF-16 units with "..." when longer
  // (never inside a character), or the link's address when the text is empty;
  // with a link, a blank and the mark "➲" follow.
  std::string text() const;
  // The text as typed: the text, or the link's address when the text is
  // empty; nullopt when there is neither.
  std::optional<std::string> uneditedText() const;
  // The stored and sent form: the text, a blank and the link's address (just
  // the address when the text is empty); without a link the text, or nullopt
  // when it is empty.
  std::optional<std::string> fullText() const;

  const std::optional<Url>& url() const { return url_; }
  fnd::Date date() const { return date_; }
  float contactTextHeight() const { return contactTextHeight_; }
  void setContactTextHeight(float height) { contactTextHeight_ = height; }

  // Hash of fullText (0 when there is none); equality stays object identity.
  size_t hash() const override;
  // "<VLStatusMessage: 0x... URL:address> "text"".
  std::string description() const override;

 private:
  std::string text_;
  std::optional<Url> url_;
  fnd::Date date_;
  float contactTextHeight_ = 0;
};

using VLStatusMessagePtr = std::shared_ptr<VLStatusMessage>;

}  // namespace model
