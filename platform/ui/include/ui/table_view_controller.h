// Table view controller: a controller whose view is a table it serves as
// data source and delegate. Subclasses answer the table's questions.
// Main thread; made with std::make_shared.
#pragma once

#include <memory>

#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::Plain) : style_(style) {}

  TableViewStyle tableStyle() const { return style_; }
  // The table (the view, loaded on first use).
  std::shared_ptr<TableView> tableView();
  // Clear the selection when the screen comes back (on by default).
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

  int numberOfRows(TableView& /*tv*/, int /*section*/) override { return 0; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& /*tv*/, IndexPath /*ip*/) override { return nullptr; }

  // Loads the table's data the first time and clears the selection.
  void viewWillAppear(bool animated) override;
  // Puts the table in and out of edit mode with the controller.
  void setEditing(bool editing, bool animated) override;

 protected:
  void loadView() override;

 private:
  TableViewStyle style_;
  bool clearsSelection_ = true;
  bool reloadedOnce_ = false;
};

}  // namespace ui
