// Table view controller: the table as the view, served by the controller.
#include "ui/table_view_controller.h"

#include "ui/device.h"

namespace ui {

// Serves a controller whose view is a table filling the screen's application frame. loadView
// creates the table and makes the controller its data source and delegate; appearing and edit mode
// then reach it through tableView, whose cast is unchecked, so the view must stay a TableView.
std::shared_ptr<TableView> TableViewController::tableView() { return std::static_pointer_cast<TableView>(view()); }

void TableViewController::loadView() {
  Rect frame = Screen::main().applicationFrame();
  auto table = TableView::create(Rect(0, 0, frame.width(), frame.height()), style_);
  table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  auto self = shared_from_this();
  // The aliasing pointer shares the controller's ownership but points at the interface; passed on
  // weakly, it adds no strong reference from table to controller.
  table->setDataSource(std::weak_ptr<TableViewDataSource>(std::shared_ptr<TableViewDataSource>(self, this)));
  table->setDelegate(std::weak_ptr<TableViewDelegate>(std::shared_ptr<TableViewDelegate>(self, this)));
  setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
  auto table = tableView();
  if (!reloadedOnce_) {
    reloadedOnce_ = true;
    table->reloadData();
  }
  if (clearsSelection_)
    if (auto selected = table->indexPathForSelectedRow()) table->deselectRow(*selected, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
  ViewController::setEditing(editing, animated);
  tableView()->setEditing(editing, animated);
}

}  // namespace ui
