/*
 * Turns the callbacks of a stream's two services into state that a test can poll, and runs the
 * stream from creation to release. The static callback finds its recorder through the context
 * pointer, then stores connection infos and statuses under the mutex or counts reports and packets
 * in atomics. Channel reports and media packets also run a waiting action and send an answer from
 * inside the callback. The stored parameters leave again through peer_info(), as input for the
 * other side's connect. Stream registers one recorder per service, and end() takes everything down
 * in a fixed order.
 */
#include "stream_recorder.h"

#include <cstdlib>

namespace rmtest {

void ComponentRecorder::callback(int code, void* data, void* context) {
  auto* self = static_cast<ComponentRecorder*>(context);
  switch (code) {
    case RM_NETWORK_CONNECTION_INFO: {
      const auto* info = static_cast<const tag_rm_network_connection_info*>(data);
      std::lock_guard lock(self->mutex_);
      ++self->infos_;
      self->status_ = info->status;
      // Copied into owned strings, so the accessors do not depend on the report's memory once the
      // callback has returned.
      self->error_ = std::string(kcl::to_view(info->error));
      self->text_ = std::string(kcl::to_view(info->text));
      self->port_ = info->port;
      // A later report replaces the parameters of the earlier one; only infos_ adds up.
      self->params_.clear();
      for (uint32_t i = 0; i < info->params.count; ++i) {
        self->params_.emplace_back(std::string(kcl::to_view(info->params.entries[i].name)),
                                   std::string(kcl::to_view(info->params.entries[i].value)));
      }
      break;
    }
    case RM_NETWORK_CONNECTION_STATUS: {
      const auto* status = static_cast<const tag_rm_network_connection_status*>(data);
      std::lock_guard lock(self->mutex_);
      self->statuses_.push_back({status->tag, std::string(kcl::to_view(status->reason)), status->code});
      break;
    }
    case RM_NETWORK_CHANNEL_STATUS: {
      ++self->channel_reports_;
      // Called without the lock, because act() takes the mutex itself and a std::mutex must not be
      // locked twice by one thread.
      self->act(code);
      // The literal is split because a hex escape takes in every hex digit that follows: joined,
      // the "a" of "ans" would become part of it.
      self->answer("\x80" "ans-status", self->answered_statuses_);
      break;
    }
    case RM_NETWORK_DATA: {
      const auto* packet = static_cast<const tag_pod_string*>(data);
      const std::string_view bytes = kcl::to_view(*packet);
      if (bytes.substr(1).starts_with("ans")) ++self->answers_;
      // Answers stop here. Replying to them too would keep two recorders answering each other
      // without end.
      if (!bytes.substr(1).starts_with("pkt")) break;
      ++self->packets_;
      self->act(code);
      self->answer("\x80" "ans-packet", self->answered_packets_);
      break;
    }
    default:
      break;
  }
}

void ComponentRecorder::answer(const std::string& bytes, std::atomic<int>& answered) {
  // Loaded once, so the check and the send use the same handle even if it is changed meanwhile.
  tag_service_handle* h = answer_handle_.load();
  if (!h) return;
  const tag_pod_string packet = kcl::to_pod(bytes);
  rm_network_send(h, &packet);
  // Counts sends that returned, whatever their result; a refused one returning -1 counts as well.
  ++answered;
}

// Holds one action at a time: a second call replaces one that has not run yet.
void ComponentRecorder::act_inside(int code, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  action_code_ = code;
  action_ = std::move(action);
}

void ComponentRecorder::act(int code) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (code != action_code_ || !action_) return;
    // Taken out and cleared under the lock, so the action runs once even if two callbacks arrive
    // together.
    action = std::move(action_);
    action_ = nullptr;
  }
  // Runs unlocked, so the action may use the recorder's accessors or set the next action.
  action();
  acted_.store(true);
}

int ComponentRecorder::infos() const {
  std::lock_guard lock(mutex_);
  return infos_;
}
int ComponentRecorder::info_status() const {
  std::lock_guard lock(mutex_);
  return status_;
}
std::string ComponentRecorder::info_error() const {
  std::lock_guard lock(mutex_);
  return error_;
}
std::string ComponentRecorder::info_text() const {
  std::lock_guard lock(mutex_);
  return text_;
}
std::vector<std::pair<std::string, std::string>> ComponentRecorder::params() const {
  std::lock_guard lock(mutex_);
  return params_;
}
std::vector<std::string> ComponentRecorder::values(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [n, v] : params_) {
    if (n == name) out.push_back(v);
  }
  return out;
}
std::vector<ComponentRecorder::Status> ComponentRecorder::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

// The entries pointer leads into view_, so the result depends on this recorder staying alive, and
// the next call rebuilds the array behind it.
tag_rm_network_peer_info ComponentRecorder::peer_info(int tag) {
  std::lock_guard lock(mutex_);
  view_.clear();
  for (const auto& [n, v] : params_) view_.push_back({kcl::to_pod(n), kcl::to_pod(v)});
  tag_rm_network_peer_info info;
  info.tag = tag;
  info.text = kcl::to_pod(text_);
  info.port = port_;
  info.params.count = static_cast<uint32_t>(view_.size());
  info.params.element_size = sizeof(tag_st_pair);
  info.params.entries = view_.empty() ? nullptr : view_.data();
  return info;
}

Stream::Stream(const tag_rm_network_create_info& info) {
  tag_rm_network_handles* handles = rm_network_create(&info);
  if (!handles) return;
  rtp = handles->rtp;
  rtcp = handles->rtcp;
  // Frees only the struct that carried the handles; the services live on until they are released.
  std::free(handles);
  rtp_reg = rm_network_register_callback(rtp, &ComponentRecorder::callback, &rtp_rec);
  rtcp_reg = rm_network_register_callback(rtcp, &ComponentRecorder::callback, &rtcp_rec);
}

Stream::~Stream() { end(); }

void Stream::end() {
  // Covers both a failed creation, where the handles stayed null, and a repeated call.
  if (!rtp) return;
  rm_network_stop(rtcp);
  rm_network_stop(rtp);
  // Unregistering needs handles that are still valid, so it comes after both stops and before the
  // releases.
  rm_network_unregister_callback(rtcp, rtcp_reg);
  rm_network_unregister_callback(rtp, rtp_reg);
  rm_network_release(rtcp);
  rm_network_release(rtp);
  rtp = rtcp = nullptr;
}

CreateInfo::CreateInfo(bool callee, uint16_t stun_port, int mode) {
  info.thread_flag = 1;
  auto& p = info.profile;
  p.local.ice_version = 1;
  p.local.is_callee = callee ? 1 : 0;
  p.local.relay_token = kcl::to_pod(token);
  p.remote.ice_version = 1;
  // The two sides take opposite roles: exactly one of them is the callee.
  p.remote.is_callee = callee ? 0 : 1;
  p.relay_address = kcl::to_pod(relay);
  p.relay_port = 443;
  p.stun_address = kcl::to_pod(stun);
  p.stun_port = stun_port;
  p.local_address = kcl::to_pod(local);
  p.channel_mode = mode;
  // Points into the keep_alive member, so a copied CreateInfo would still refer to the original's
  // bytes; hence the deleted copy. The length is given explicitly because the twelve bytes are
  // zeros and would read as an empty C string.
  info.keep_alive_message = tag_pod_string{static_cast<uint32_t>(keep_alive.size()), keep_alive.data()};
  info.keep_alive_interval_ms = 0;
  info.content_selector = 0;
}

}  // namespace rmtest
