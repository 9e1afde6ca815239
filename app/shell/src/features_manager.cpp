/*
 * Keeps feature bits and sends the content server a feature request. The kPSTNFeature bit starts
 * off; a finished request sets or clears it by switchAllowsPSTN_, not by the reply's body, and a
 * failed one leaves it as it was. The callbacks compare their connection with connection_, so a
 * request replaced by updateFeatures cannot touch the state.
 */
#include "shell/features_manager.h"

#include <mutex>

#include "base/app_preferences.h"
#include "fnd/run_loop.h"

namespace shell {

VLFeaturesManager::VLFeaturesManager() : contentServer_(base::VLAppPreferences::sharedPreferences()->contentServerAddress()) {
  disablePSTN();
}

std::shared_ptr<VLFeaturesManager> VLFeaturesManager::create() { return std::make_shared<VLFeaturesManager>(); }

std::shared_ptr<VLFeaturesManager> VLFeaturesManager::sharedManager() {
  static std::mutex mutex;
  static std::shared_ptr<VLFeaturesManager> instance;
  std::lock_guard lock(mutex);
  if (!instance) instance = create();
  return instance;
}

void VLFeaturesManager::updateFeatures() {
  fnd::HttpRequest request;
  request.url = "http://" + contentServer_ + "/kcontent/?feature=0&os=ios&ver=0&fmt=2.0";
  request.handleCookies = false;
  if (connection_) connection_->cancel();
  // weak_from_this gives an expired pointer unless a shared_ptr owns the manager, so make it
  // through create.
  connection_ = fnd::HttpConnection::create(std::move(request), weak_from_this());
  responseData_.clear();
  connection_->start();
}

void VLFeaturesManager::disablePSTN() { features_.set(features_.get() & ~kPSTNFeature); }

void VLFeaturesManager::connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse&) {
  if (&connection != connection_.get()) return;
  responseData_.clear();
}

void VLFeaturesManager::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  if (&connection != connection_.get()) return;
  // The min keeps the unsigned subtraction from wrapping. With 10 bytes of room left, a 25-byte
  // chunk adds its first 10; at the limit nothing is added.
  size_t room = kMaxReply - std::min(kMaxReply, responseData_.size());
  responseData_.append(data.substr(0, room));
}

// True sets the bit at once; false leaves it until a request finishes.
void VLFeaturesManager::setSwitchAllowsPSTN(bool allows) {
  switchAllowsPSTN_ = allows;
  if (allows) features_.set(features_.get() | kPSTNFeature);
}

void VLFeaturesManager::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (&connection != connection_.get()) return;
  if (switchAllowsPSTN_) {
    features_.set(features_.get() | kPSTNFeature);
  } else {
    disablePSTN();
  }
  release();
}

void VLFeaturesManager::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr&) {
  if (&connection != connection_.get()) return;
  release();
}

void VLFeaturesManager::release() {
  responseData_.clear();
  responseData_.shrink_to_fit();
  // The connection may be calling us: let it go on the next turn.
  fnd::RunLoop::current().perform([finished = std::move(connection_)] {});
  connection_.reset();
}

}  // namespace shell
