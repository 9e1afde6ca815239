// An image picker's delegate that keeps what it is told: the picks and the
// number of cancels.
#pragma once

#include <vector>

#include "ui/media_services.h"

namespace ui::testing {

class PickerWatch : public ImagePickerDelegate {
 public:
  void didFinishPickingMedia(ImagePickerController&, const PickedMedia& m) override { picked.push_back(m); }
  void didCancel(ImagePickerController&) override { ++cancels; }
  std::vector<PickedMedia> picked;
  int cancels = 0;
};

}  // namespace ui::testing
