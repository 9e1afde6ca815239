// P2PCEConnection: forwards to its channel manager.
#include "p2p/connection.h"

#include "kcl/exception.h"
#include "kcl/log.h"

namespace p2p {

// Fronts a channel manager that exists only after a successful init. Until then, calls clear `ok`,
// return -1 or do nothing, depending on their signature. A stream tag or callback set earlier is
// stored and handed over when init creates the manager. `ok` is only ever cleared here, so the
// caller must set it to true beforehand.
P2PCEConnection::~P2PCEConnection() {
  manager_.reset();
  callback_ = nullptr;
}

void P2PCEConnection::init(const P2PCEChannelList& channels, bool& ok,
                           std::shared_ptr<P2PCEChannelFactory> factory) {
  if (!ok) return;
  // A second init fails and leaves the existing manager untouched.
  if (manager_) {
    ok = false;
    return;
  }
  try {
    manager_ = std::make_unique<P2PCEChannelMgr>(callback_, std::move(factory));
  } catch (const kcl::exception& e) {
    kcl_log_error("p2p", __PRETTY_FUNCTION__, "no engine instance: %s", e.what());
    ok = false;
    return;
  }
  manager_->setStreamTag(streamTag_);
  manager_->setChannelList(channels);
}

void P2PCEConnection::setStreamTag(int tag) {
  streamTag_ = tag;
  if (manager_) manager_->setStreamTag(tag);
}

void P2PCEConnection::startLocalConnectInfo(unsigned int timeout, bool& ok) {
  if (!manager_) {
    ok = false;
    return;
  }
  manager_->startLocalConnectInfo(timeout);
}

void P2PCEConnection::connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce, bool& ok) {
  if (!manager_) {
    ok = false;
    return;
  }
  manager_->connect(remote, timeout, useIce, PIV_New);
}

int P2PCEConnection::sendData(const char* data, int length) {
  // -1 means there is no manager, whereas the manager itself returns 0 when it has no active
  // channel.
  return manager_ ? manager_->sendData(data, length) : -1;
}

void P2PCEConnection::sendKeepAlive(const char* data, int length) {
  if (manager_) manager_->sendKeepAlive(data, length);
}

void P2PCEConnection::setCallback(IP2PCEConnectionCB* callback) {
  callback_ = callback;
  if (manager_) manager_->setCallback(callback);
}

void P2PCEConnection::close() {
  if (manager_) manager_->close();
}

}  // namespace p2p
