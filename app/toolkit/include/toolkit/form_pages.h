// The two pages form controls open through the markup page host: the
// single-choice picker (a table of the control's items that sets the chosen
// one and returns) and the text-area editor (a full page editing one text of
// the form model). Both are transient pages. Main thread; made with
// std::make_shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/table_view_controller.h"
#include "ui/text_view.h"
#include "ui/view_controller.h"

namespace toolkit {

class FormModel;
class RichTextView;
class SelectItem;
class SelectOneDrawable;

// A page the host does not keep in its history.
class TransientPage {
 public:
  virtual ~TransientPage() = default;
  virtual bool isTransient() const { return true; }
};

class SelectOneViewController : public ui::TableViewController, public TransientPage {
 public:
  static constexpr const char* kReuseIdentifier = "SelectOne";
  SelectOneViewController(std::shared_ptr<SelectOneDrawable> target, std::vector<std::shared_ptr<SelectItem>> items,
                          const std::string& name, std::shared_ptr<RichTextView> view);

  const std::vector<std::shared_ptr<SelectItem>>& items() const { return items_; }
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  // The control takes the item, then the page returns.
  void setValueAndReturn(size_t index);
  // Redraws the form and pops this page.
  void goBack();

 protected:
  void loadView() override;

 private:
  std::vector<std::shared_ptr<SelectItem>> items_;
  std::shared_ptr<SelectOneDrawable> target_;
  std::shared_ptr<RichTextView> richTextView_;
};

// The editor's text view: a white rounded box with a grey border under its text.
class TextAreaView : public ui::TextView {
 public:
  using ui::TextView::TextView;
  void draw(ui::GraphicsContext& context, const ui::Rect& dirty) override;
};

class TextAreaViewController : public ui::ViewController, public TransientPage {
 public:
  TextAreaViewController(std::shared_ptr<FormModel> model, std::string modelRef, const std::string& label,
                         std::shared_ptr<RichTextView> view);

  const std::shared_ptr<TextAreaView>& textArea() const { return textArea_; }
  void viewDidAppear(bool animated) override;
  // Empties the editor; the model keeps its text until Done.
  void clearAllText();
  // Stores the text in the model, redraws the form and pops this page.
  void doneEditing();
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) override { return false; }

 protected:
  void loadView() override;

 private:
  std::shared_ptr<FormModel> model_;
  std::string modelRef_;
  std::shared_ptr<TextAreaView> textArea_;
  std::shared_ptr<RichTextView> richTextView_;
};

}  // namespace toolkit
