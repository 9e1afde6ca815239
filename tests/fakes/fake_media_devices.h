// The session layer's devices as the media-stream tests script them: no
// audio device, no camera and a refused mute until a test lists some, and
// the last camera rotation set. Installs itself while it lives.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kmsdk/helpers.h"

namespace fakes {

class FakeMediaDevices final : public kmsdk::media_devices {
 public:
  struct AudioDevice {
    std::string name;
    int type;  // 0 input, 1 output
    uint32_t flag;
  };

  FakeMediaDevices();
  ~FakeMediaDevices() override;

  void setAudioDevices(std::vector<AudioDevice> devices);
  void setCameras(std::vector<std::string> names);
  int rotation() const { return rotation_.load(); }
  int liveCameras() const { return live_.load(); }

  int count_audio_devices(int type) override;
  audio_device audio_device_info(int type, int index) override;
  bool audio_device_is_muted(int type, const std::string& name, bool& muted) override;
  bool audio_device_mute(int type, const std::string& name, bool mute) override;
  // No audio device can be opened.
  tag_service_handle* open_audio_device(int, const std::string&) override { return nullptr; }
  void close_audio_device(tag_service_handle*) override {}
  int count_capture_devices() override;
  tag_service_handle* create_capture_device(int index) override;
  std::string capture_device_name(tag_service_handle* device) override;
  void destroy_capture_device(tag_service_handle* device) override;
  void set_capture_rotation(int rotation) override { rotation_.store(rotation); }

  // Ringing players: every one made is recorded and counted live until it
  // is released, and sounding until it is silenced or released; a path
  // named in failPlayersFor raises instead.
  struct Player {
    bool rtttl;
    std::string device;
    std::string path;
    int flag;
  };
  void failPlayersFor(std::string path);
  std::vector<Player> playersMade() const;
  int livePlayers() const { return live_players_->load(); }
  int soundingPlayers() const { return sounding_players_->load(); }
  std::shared_ptr<kmsdk::audio_player> create_audio_player(const kmsdk::media_device_info& device,
                                                           const std::string& path, int option) override;
  std::shared_ptr<kmsdk::rtttl_player> create_rtttl_player(const std::string& path, bool loop) override;

 private:
  std::vector<const AudioDevice*> of_type(int type) const;

  mutable std::mutex mutex_;
  std::vector<AudioDevice> audio_;
  std::vector<std::string> cameras_;
  std::vector<int> slots_;  // one per camera: the handles handed out point here
  std::atomic<int> rotation_{-1};
  std::atomic<int> live_{0};
  std::vector<Player> players_;
  std::string failing_path_;
  std::shared_ptr<std::atomic<int>> live_players_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> sounding_players_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace fakes
