// The rows a Voice Settings section shows, as a person reads them: the text,
// with "✓ " in front of a checked row; the typed text of the "Add New..."
// row; "?" for a row without a cell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calls/editable_table_view_cell.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "ui/table_view.h"
#include "ui/test_driver.h"

namespace calls_test {

inline std::vector<std::string> voiceSettingsShownRows(calls::KVoiceAccountTableViewController& screen,
                                                       ui::TestDriver& driver, int section) {
  driver.runUntilIdle();
  auto table = screen.tableView();
  std::vector<std::string> rows;
  for (int row = 0; row < table->numberOfRows(section); ++row) {
    table->scrollToRow({section, row}, ui::ScrollPosition::None, false);
    driver.runUntilIdle();
    auto cell = table->cellForRow({section, row});
    if (!cell) {
      rows.push_back("?");
    } else if (auto field = std::dynamic_pointer_cast<calls::AddNewTableViewCell>(cell)) {
      rows.push_back(field->textField()->text());
    } else {
      const bool checked = cell->accessoryType() == ui::CellAccessory::Checkmark;
      rows.push_back((checked ? "✓ " : "") + cell->textLabel()->text());
    }
  }
  return rows;
}

}  // namespace calls_test
