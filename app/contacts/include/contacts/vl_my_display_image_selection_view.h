// The strip of the user's own pictures at the top of the my-status screen:
// VLMyDisplayImageSelectionView lays out one VLMyDisplayImageChoiceButton per
// entry (68 x 88, 7 apart, centred), marks the selected one and reports taps
// to its delegate; a reload keeps the buttons whose titles are still listed
// and fades the others out over 0.5 s when animated.
// VLMyDisplayImageSelectionCell hosts the strip in a table row. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/image.h"
#include "ui/path.h"
#include "ui/table_view_cell.h"
#include "ui/view.h"

namespace contacts {

class VLMyDisplayImageSelectionView;

class VLMyDisplayImageSelectionViewDelegate {
 public:
  virtual ~VLMyDisplayImageSelectionViewDelegate() = default;
  virtual size_t numberOfImagesInSelectionView(VLMyDisplayImageSelectionView& view) = 0;
  virtual ui::Image selectionViewImageAtIndex(VLMyDisplayImageSelectionView& view, size_t index) = 0;
  virtual std::string selectionViewTitleForImageAtIndex(VLMyDisplayImageSelectionView& view, size_t index) = 0;
  virtual void selectionViewDidSelectImageAtIndex(VLMyDisplayImageSelectionView& view, size_t index) = 0;
};

// One picture of the strip: a rounded white frame with the picture (kept
// scaled to fit 64 x 64), its title below and a checkmark when selected.
class VLMyDisplayImageChoiceButton : public ui::Control {
 public:
  static constexpr double kWidth = 68;
  static constexpr double kHeight = 88;
  static std::shared_ptr<VLMyDisplayImageChoiceButton> buttonWithImage(const ui::Image& image);
  VLMyDisplayImageChoiceButton();

  const ui::Image& image() const { return image_; }
  void setImage(const ui::Image& image);
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  void setSelected(bool selected) override;
  void draw(ui::GraphicsContext& g, const ui::Rect& dirty) override;
  std::string className() const override { return "VLMyDisplayImageChoiceButton"; }
  std::string describeContents() const override { return title_; }

 private:
  ui::Image image_;
  std::string title_;
  std::optional<ui::Path> clippingPath_;
};

class VLMyDisplayImageSelectionView : public ui::View {
 public:
  static constexpr double kHeight = 96;
  static constexpr double kButtonGap = 7;
  static constexpr double kButtonTop = 6;
  static constexpr double kFadeDuration = 0.5;

  static std::shared_ptr<VLMyDisplayImageSelectionView> create(const ui::Rect& frame);
  explicit VLMyDisplayImageSelectionView(const ui::Rect& frame);

  void setDelegate(VLMyDisplayImageSelectionViewDelegate* delegate) { delegate_ = delegate; }
  void reloadDataWithAnimation(bool animated);
  size_t selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(size_t index);
  // Places the buttons in a centred row; with a filter only the buttons in it
  // move (the others keep their place in the count).
  void layoutButtons(const std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>>& buttons,
                     const std::set<const VLMyDisplayImageChoiceButton*>* filter = nullptr);
  const std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>>& buttons() const { return buttons_; }

  void layoutSubviews() override;
  void draw(ui::GraphicsContext& g, const ui::Rect& dirty) override;
  std::string className() const override { return "VLMyDisplayImageSelectionView"; }

 private:
  void buttonPressed(VLMyDisplayImageChoiceButton& button);

  size_t selectedIndex_ = 0;
  std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>> buttons_;
  ui::Image backgroundImage_;
  VLMyDisplayImageSelectionViewDelegate* delegate_ = nullptr;
};

class VLMyDisplayImageSelectionCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLMyDisplayImageSelectionCell> initWithReuseIdentifier(const std::string& identifier);
  explicit VLMyDisplayImageSelectionCell(const std::string& identifier);
  const std::shared_ptr<VLMyDisplayImageSelectionView>& selectionView() const { return selectionView_; }
  void layoutSubviews() override;
  std::string className() const override { return "VLMyDisplayImageSelectionCell"; }

 private:
  std::shared_ptr<VLMyDisplayImageSelectionView> selectionView_;
  ui::Image backgroundImage_;
};

}  // namespace contacts
