// Form controls of markup pages, laid into a rich-text view as drawables:
// text inputs, trigger and submit buttons, multiple-choice lists,
// single-choice rows that open a picker page, text areas that open an editor
// page, and location fields. Each control reads and writes one entry of a
// form model through a reference string. Platform controls (text fields,
// buttons, switches, labels) are subviews of the rich-text view that a
// control moves to its place whenever it is drawn. Main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/actions.h"
#include "toolkit/rich_text_view.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/switch.h"
#include "ui/text_field.h"

namespace toolkit {

class FormModel;

// A list entry: a name shown, a value kept, and whether it is chosen (read
// from its switch when it has one).
class SelectItem {
 public:
  SelectItem(std::string label, std::string itemValue) : name(std::move(label)), value(std::move(itemValue)) {}
  std::string name;
  std::string value;
  bool on() const { return toggle_ ? toggle_->isOn() : on_; }
  void setOn(bool on);
  const std::shared_ptr<ui::Switch>& toggle() const { return toggle_; }
  // The new switch first takes the item's current state.
  void setToggle(std::shared_ptr<ui::Switch> toggle);
  // Copies the switch's state into the item.
  void sync();

 private:
  bool on_ = false;
  std::shared_ptr<ui::Switch> toggle_;
};
using SelectItems = std::vector<std::shared_ptr<SelectItem>>;

class FormSubmission {
 public:
  virtual ~FormSubmission() = default;
  virtual void submitDataForModel(FormModel& model) = 0;
};

// The page's form data, supplied by the page host.
class FormModel {
 public:
  virtual ~FormModel() = default;
  virtual std::optional<std::string> modelId() const = 0;
  virtual std::string stringForRef(const std::string& ref) = 0;
  virtual void updateRef(const std::string& ref, const std::string& text) = 0;
  virtual void updateSelect(const std::string& ref, const SelectItems& items) = 0;
  virtual void updateSelectOne(const std::string& ref, const std::shared_ptr<SelectItem>& item) = 0;
  virtual std::shared_ptr<FormSubmission> submission() = 0;
};

// "__label%u" from one counter shared by every view of the process.
std::string nextFormPageName();

// The part every control has: pressed state, model and reference, height.
class FormControlDrawable : public ControlDrawable {
 public:
  std::shared_ptr<FormModel> model;
  std::string modelRef;
  uint8_t state() const override { return state_; }
  void setState(uint8_t value) override { state_ = value; }
  uint16_t height() const override { return height_; }
  void setHeight(double value) override { height_ = toPoints(value); }
  ui::Rect rect() const override;
  std::weak_ptr<RichTextView> view;
  DivDrawable* parentDiv = nullptr;  // not owned

 protected:
  // Ends editing and shows one of the host's pages over the form.
  void openPage(const std::string& pageName);
  uint8_t state_ = 0;
  uint16_t height_ = 0;
};

class InputDrawable : public FormControlDrawable, public ui::TextFieldDelegate {
 public:
  std::shared_ptr<ui::TextField> input;
  std::string label;
  bool isInputField() const override { return true; }
  uint16_t totalHeight() const override;
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override { out += "[INPUT]"; }
  void textFieldDidBeginEditing(ui::TextField& field) override;
  void textFieldDidEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
};

class TextAreaDrawable : public FormControlDrawable {
 public:
  std::string label;
  std::string popupName;
  std::string placeHolder;
  uint16_t totalHeight() const override;
  bool hasTrigger() const override { return true; }
  void triggerAction(const TriggerInfo* info) override;
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override { out += "<div>[Textarea]</div>"; }
};

class SelectDrawable : public FormControlDrawable, public std::enable_shared_from_this<SelectDrawable> {
 public:
  uint8_t style = 1;  // 1 checkmarks (tappable), 2 switches
  SelectItems items;
  std::string label;
  uint16_t touchedY = 0;
  double labelBand() const;
  double rowHeight() const;
  uint16_t totalHeight() const override;
  bool hasTrigger() const override { return style == 1; }
  void triggerAction(const TriggerInfo* info) override;
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override { out += "<div>[Select]</div>"; }
  void touched(const TriggerInfo* info) override;
  void switchMoved();
};

class SelectOneDrawable : public FormControlDrawable {
 public:
  std::string popupName;
  SelectItems items;
  std::shared_ptr<ui::Label> valueLabel, nameLabel;
  uint16_t totalHeight() const override;
  bool hasTrigger() const override { return true; }
  void triggerAction(const TriggerInfo* info) override;
  // Past the last item: ignored.
  void selectItem(size_t index);
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override { out += "<div>[Select]</div>"; }
};

class TriggerDrawable : public FormControlDrawable {
 public:
  static constexpr double kHeight = 47;
  std::shared_ptr<ui::Button> button;
  uint8_t triggerClass = 0;
  ActionList actions;
  std::string hint, help;
  void triggerAction(const TriggerInfo* info) override;
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override;
};

class SubmitDrawable : public TriggerDrawable {
 public:
  void triggerAction(const TriggerInfo* info) override;
  void submit();
};

// A location shown (label and red location text) or picked (label, text
// field and a change button that opens the location list page).
class LocationDrawable : public FormControlDrawable, public ui::TextFieldDelegate {
 public:
  bool picker = false;
  std::shared_ptr<ui::Label> labelView;
  std::shared_ptr<ui::Label> locationLabel;      // display only
  std::shared_ptr<ui::TextField> locationField;  // picker only
  std::shared_ptr<ui::Button> changeButton;      // picker only
  void showLocationList();
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override { out += picker ? "[Location Picker]" : "[Location]"; }
  void textFieldDidEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
};

}  // namespace toolkit
