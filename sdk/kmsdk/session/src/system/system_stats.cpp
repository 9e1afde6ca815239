// The client's statistics, written once when the SDK starts: who and what
// this client is, its bandwidth figures, its proxy, then every audio device
// of each direction. They open the final statistics report (code 10).
#include <memory>
#include <string>

#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "kcl/sys/system.h"
#include "kmdm/kmdm_audio_device.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

// One device of a direction, opened for reading and closed and released
// again whatever happens in between.
struct stats_device_guard {
  tag_service_handle* handle = nullptr;
  explicit stats_device_guard(int32_t direction, int32_t index) {
    kmdm_audio_device_create_info info{};
    info.threaded = 1;
    info.version_major = 1;
    info.version_minor = 0;
    info.type_ = direction;
    info.device_index_ = index;
    handle = kmdm_audio_device_create(&info);
    if (handle) kmdm_audio_device_open(handle);
  }
  ~stats_device_guard() {
    if (!handle) return;
    kmdm_audio_device_close(handle);
    kmdm_audio_device_destroy(handle);
  }
  stats_device_guard(const stats_device_guard&) = delete;
  stats_device_guard& operator=(const stats_device_guard&) = delete;
};

// direction 1: output devices (ids 551, 102, 503); 0: input (550, 101, 502).
void write_device_stats(tag_service_handle* stats, int32_t direction) {
  const bool output = direction == 1;
  const unsigned count = kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(direction));
  callstat_addstats_int(stats, output ? 551 : 550, static_cast<int>(count));
  for (unsigned i = 0; i < count; ++i) {
    stats_device_guard device(direction, static_cast<int32_t>(i));
    if (!device.handle) continue;
    kmdm_audio_device_info info{};
    if (!kmdm_audio_device_get_info(device.handle, &info)) continue;
    const std::string line = "id_=" + std::to_string(info.id) + "type_=" + std::to_string(info.type) +
                             "name_=" + info.name + "pname_=" + info.pname + "sysid_=" + std::to_string(info.sysid) +
                             "flag=" + std::to_string(info.flag) + "\n";
    callstat_addstats(stats, output ? 102 : 101, line.c_str());
    if (info.flag & 2) callstat_addstats(stats, output ? 503 : 502, info.name);
  }
}

}  // namespace

void sdk_handlers::write_stats(const system& s) {
  const settings& c = s.config;
  callstat_addstats(stats_, 501, s.identity[0].c_str());
  callstat_addstats(stats_, 1, c.client_version.c_str());
  callstat_addstats(stats_, 10, connection_type_name(c));
  callstat_addstats_int(stats_, 4, c.upload_bandwidth());
  callstat_addstats_int(stats_, 3, c.download_bandwidth());
  callstat_addstats(stats_, 2, kcl::get_locale().c_str());
  callstat_addstats(stats_, 5, kcl::sys::get_machine_model().c_str());
  callstat_addstats_int(stats_, 6, kcl::sys::get_cpu_speed());
  callstat_addstats_int(stats_, 11, c.proxy.type);
  callstat_addstats(stats_, 12, c.proxy.ip.c_str());
  callstat_addstats_int(stats_, 13, c.proxy.port);
  try {
    write_device_stats(stats_, 1);
    write_device_stats(stats_, 0);
  } catch (const std::exception&) {
    kcl_log_error("kmsdk", "kmsdk::system::write_stats()", "%s", "unable to write the device stats");
  }
}

}  // namespace kmsdk
