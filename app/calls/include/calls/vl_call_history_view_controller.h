// Recents: the call history as a table of 48-point rows, one per group of
// calls with a party, with a loading indicator while the call log loads and
// "You have no log entries." when there is nothing to show. A tap calls the
// party back the way the row's calls went. The table shows rows only while
// the messenger is connected. Main thread; made with create().
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "calls/vl_call_history_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "fnd/notification.h"
#include "ui/activity_indicator.h"
#include "ui/label.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace calls {

inline constexpr double kCallHistoryRowHeight = 48;
inline constexpr const char* kDefaultDisplayImageName = "default_display_image.png";

class VLCallHistoryViewController : public ui::ViewController,
                                    public VLCallHistoryControllerDelegate,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
 public:
  // Becomes the delegate of the shared history controller (made now).
  static std::shared_ptr<VLCallHistoryViewController> create(VLCallsTabSeams seams);
  explicit VLCallHistoryViewController(VLCallsTabSeams seams);
  // Leaves and disposes the shared history controller.
  ~VLCallHistoryViewController() override;

  const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
  const std::shared_ptr<ui::Label>& emptyLogLabel() const { return emptyLogLabel_; }
  // Made on first use.
  const std::shared_ptr<ui::ActivityIndicator>& loadingIndicator();
  const std::vector<model::VLIdentityPtr>& imageRequestQueue() const { return imageRequestQueue_; }
  const std::vector<VLCallHistoryRecordPtr>& rows() const;

  void reloadData();
  void setTableViewHidden(bool hidden);
  void updateVisibleCellsAfterScrollingEnds();
  void imKorviConnectedSuccessfully();
  void imKorviDisconnected();

  // ---- history controller ----
  void didBeginLoadingCallRecords() override;
  void didEndLoadingCallRecords() override;
  void callHistoryControllerDidUpdate(VLCallHistoryController& controller,
                                      const std::vector<VLCallHistoryRecordPtr>& rows) override;

  // ---- table ----
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  ui::Image displayImageForRow(const VLCallHistoryRecord& row);

  VLCallsTabSeams seams_;
  std::shared_ptr<VLCallHistoryController> history_;
  std::optional<ui::IndexPath> selectedIndexPath_;
  std::vector<model::VLIdentityPtr> imageRequestQueue_;
  std::shared_ptr<ui::ActivityIndicator> loadingIndicator_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> emptyLogLabel_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace calls
