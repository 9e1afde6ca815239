// Tab bar item: what a tab shows for its controller — title, image, tag and
// an optional badge text. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/image.h"

namespace ui {

class TabBarItem {
 public:
  TabBarItem() = default;
  TabBarItem(std::string title, Image image, int tag) : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); changed(); }
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); changed(); }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  // The badge ("3", "!"); nullopt shows none.
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> b) { badge_ = std::move(b); changed(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; changed(); }

  // Told of every change (the tab bar that shows the item redraws).
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  std::string title_;
  Image image_;
  int tag_ = 0;
  std::optional<std::string> badge_;
  bool enabled_ = true;
  std::function<void()> onChange_;
};

}  // namespace ui
