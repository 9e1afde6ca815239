// The conversation screen's root view, which draws the background and
// stacks the landscape bar, the notification bar, the message area and the
// input bar; and the conversation's title in the navigation bar: the
// contact's availability icon and name. Main thread.
#pragma once

#include <memory>
#include <string>

#include "chat/vl_chat_input_bar.h"
#include "chat/vl_chat_notification_bar.h"
#include "chat/vl_chat_view.h"
#include "model/vl_contact.h"
#include "ui/navigation_bar.h"
#include "ui/view.h"

namespace chat {

class VLChatBackgroundView : public ui::View {
 public:
  static std::shared_ptr<VLChatBackgroundView> create(const ui::Rect& frame);
  explicit VLChatBackgroundView(const ui::Rect& frame);

  const std::shared_ptr<ui::NavigationBar>& navigationBar() const { return navigationBar_; }
  // Takes the previous bar away and adds this one (none adds nothing).
  void setNavigationBar(std::shared_ptr<ui::NavigationBar> bar);
  // Plain accessors: the screen adds the views itself.
  const std::shared_ptr<ui::View>& chatHeaderView() const { return chatHeaderView_; }
  void setChatHeaderView(std::shared_ptr<ui::View> view) { chatHeaderView_ = std::move(view); }
  const std::shared_ptr<VLChatView>& chatView() const { return chatView_; }
  void setChatView(std::shared_ptr<VLChatView> view) { chatView_ = std::move(view); }
  const std::shared_ptr<VLChatNotificationBar>& notificationBar() const { return notificationBar_; }
  void setNotificationBar(std::shared_ptr<VLChatNotificationBar> bar) { notificationBar_ = std::move(bar); }
  const std::shared_ptr<VLChatInputBar>& inputBar() const { return inputBar_; }
  void setInputBar(std::shared_ptr<VLChatInputBar> bar) { inputBar_ = std::move(bar); }

  // The area fills what the bars above and the input bar below leave.
  void layoutSubviews() override;
  std::string className() const override { return "VLChatBackgroundView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  std::shared_ptr<ui::View> chatHeaderView_;
  std::shared_ptr<VLChatView> chatView_;
  std::shared_ptr<VLChatNotificationBar> notificationBar_;
  std::shared_ptr<ui::NavigationBar> navigationBar_;
  std::shared_ptr<VLChatInputBar> inputBar_;
};

class VLChatNavBarTitleView : public ui::View {
 public:
  static std::shared_ptr<VLChatNavBarTitleView> create(const ui::Rect& frame);
  explicit VLChatNavBarTitleView(const ui::Rect& frame);

  bool showsFullName() const { return showsFullName_; }
  // Takes effect at the next setContact.
  void setShowsFullName(bool on) { showsFullName_ = on; }
  const ui::Image& icon() const { return icon_; }
  void setIcon(ui::Image icon);
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const model::VLContactPtr& contact() const { return contact_; }
  // The display name, or the first name when there is one and the full name is not asked for.
  void setContact(model::VLContactPtr contact);

  // The title's width in bold 20, and the icon's width + 5 with an icon.
  ui::Size sizeThatFits(ui::Size size) const override;
  void didMoveToSuperview() override;
  // Where the title starts: centred on a 320-point screen, right of the icon.
  double titleX() const;
  std::string className() const override { return "VLChatNavBarTitleView"; }
  std::string describeContents() const override { return title_; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  double iconSpace() const { return icon_ ? icon_.size().width + 5 : 0; }

  bool showsFullName_ = false;
  ui::Image icon_;
  std::string title_;
  model::VLContactPtr contact_;
};

}  // namespace chat
