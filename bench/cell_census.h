// Distinct table cells met over a benchmark run, held weakly so a freed
// cell's address cannot be counted again for a new one: the screens'
// benchmarks check that the cells alive stay the visible rows plus the
// reuse queue.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "ui/table_view.h"

namespace bench {

struct CellCensus {
  std::set<const void*> seen;
  std::vector<std::weak_ptr<ui::TableViewCell>> held;
  void look(ui::TableView& table) {
    for (const auto& cell : table.visibleCells()) {
      if (seen.insert(cell.get()).second) held.push_back(cell);
    }
  }
  size_t live() const {
    size_t n = 0;
    for (const auto& w : held) n += w.expired() ? 0 : 1;
    return n;
  }
};

}  // namespace bench
