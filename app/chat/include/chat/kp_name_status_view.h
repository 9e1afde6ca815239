// KPNameStatusView: the tablet chat header's line of the contact's name in
// bold followed by " : " and the status message, on one line truncated at
// the tail. Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/attributed_line.h"
#include "ui/label.h"

namespace chat {

class KPNameStatusView : public ui::Label {
 public:
  static constexpr const char* kNameFont = "Helvetica-Bold";
  static constexpr double kNameSize = 14;
  static constexpr const char* kStatusFont = "Helvetica Neue";
  static constexpr double kStatusSize = 13.5;

  static std::shared_ptr<KPNameStatusView> create(const ui::Rect& frame);
  explicit KPNameStatusView(const ui::Rect& frame);

  // Each rebuilds the text when the value differs from the one held; an
  // empty name shows "<Unknown Name>".
  void setContactName(const std::string& name);
  void setContactStatus(const std::string& status);
  const std::string& contactName() const { return name_; }
  const std::string& contactStatus() const { return status_; }

  // Where the text lies: at 0,0, the plain text's size in the name's font
  // for the view's width, truncated at the tail.
  ui::Rect textBox() const;

  const ui::AttributedLine& attributedText() const { return attributedText_; }
  void setAttributedText(ui::AttributedLine text);

  std::string className() const override { return "KPNameStatusView"; }
  std::string describeContents() const override { return attributedText_.string(); }
  void drawTextInRect(ui::GraphicsContext& ctx, const ui::Rect& r) override;

 private:
  void updateText();
  std::string name_;
  std::string status_;
  ui::AttributedLine attributedText_;
};

}  // namespace chat
