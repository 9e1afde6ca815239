// VLFeaturesManager: the feature bits that decide whether calls to phone
// numbers are offered (bit value 1). It asks the content host for the feature
// switch each time messaging connects; a finished fetch clears bit 1 (the
// reply is not read), a failed one changes nothing. Observers of `features`
// hear of every change. Main thread, which must serve its run loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fnd/http_connection.h"
#include "fnd/observable.h"

namespace shell {

class VLFeaturesManager : public fnd::HttpConnectionDelegate,
                          public std::enable_shared_from_this<VLFeaturesManager> {
 public:
  static constexpr uint32_t kPSTNFeature = 1;
  // The reply is read into memory up to this size; a longer one is cut off
  // (its content is not used anyway).
  static constexpr size_t kMaxReply = 64 * 1024;

  static std::shared_ptr<VLFeaturesManager> sharedManager();
  // Made with create() (tests make their own).
  static std::shared_ptr<VLFeaturesManager> create();

  uint32_t features() const { return features_.get(); }
  fnd::Observable<uint32_t>& featuresProperty() { return features_; }
  const std::string& contentServer() const { return contentServer_; }

  void updateFeatures();
  void disablePSTN();
  // A switch that allows phone calls: bit 1 is set now, and each finished
  // fetch sets it instead of clearing it. Off by default.
  void setSwitchAllowsPSTN(bool allows);
  bool isFetching() const { return connection_ != nullptr; }

  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;

  VLFeaturesManager();

 private:
  void release();

  fnd::Observable<uint32_t> features_{0xFFFFFFFFu};
  std::string contentServer_;
  std::string responseData_;
  bool switchAllowsPSTN_ = false;
  std::shared_ptr<fnd::HttpConnection> connection_;
};

}  // namespace shell
