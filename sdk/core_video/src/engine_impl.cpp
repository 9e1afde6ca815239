// Creation, initialisation, trace set-up, run and stop of the engine, and the
// process-wide engine with its reference count.
#include "engine_impl.h"

#include <cstdlib>
#include <ctime>

#include "common.h"
#include "core_video/engine_factory.h"
#include "kcl/settings.h"
#include "kcl/text.h"

namespace cv::KCoreVideo {

// The null check has to come first because Init uses kit_ straight away. Either raise leaves the
// constructor, so no half-started engine reaches a caller.
engine_impl::engine_impl(VoxVideoEngine* kit) : kit_(kit) {
  CV_DEBUG("enter %p", static_cast<void*>(this));
  if (!kit_) CV_RAISE("%s", "GetNewVideoEngine falied");
  if (Init() != 0) CV_RAISE("%s", "video Init() falied");
}

// Members are destroyed after this body, which is why the adapters they hold are still alive while
// Terminate runs.
engine_impl::~engine_impl() {
  CV_ENTER();
  Terminate();
  CV_DEBUG("%s", "done");
}

// Starts the kit, then installs a trace adapter with no user callback, so the trace settings apply
// from the start. Only a failed start or version query gives -1; the results of the trace and the
// two option calls are not looked at.
int engine_impl::Init() {
  if (kit_->VoxVideo_Init(0, 0, 0, 0) == -1) {
    CV_ERROR("VoxVideo_Init failed %d", kit_->VoxVideo_LastError());
    return -1;
  }
  SetTraceCallback(nullptr);
  char version[1024] = {};
  if (kit_->VoxVideo_GetVersion(version, sizeof version) == -1) {
    CV_ERROR("VoxVideo_Init failed %d", kit_->VoxVideo_LastError());
    return -1;
  }
  kit_->VoxVideo_SetPhoneBuild(1);
  kit_->VoxVideo_EnableFrameUpScaling(1);
  return 0;
}

// Stops a running engine first, then withdraws the callbacks, then shuts the kit down. Clearing
// running_ under the lock keeps the kit's stop from being called twice.
void engine_impl::Terminate() {
  {
    std::lock_guard guard(lock_);
    if (running_) {
      running_ = false;
      kit_->VoxVideo_Stop();
    }
  }
  // The kit calls nothing once it has terminated, so the adapters go after.
  kit_->VoxVideo_SetCallback(nullptr);
  kit_->VoxVideo_RegisterCaptureCallback(nullptr);
  kit_->VoxVideo_Terminate();
}

int engine_impl::LastError() { return kit_->VoxVideo_LastError(); }

int engine_impl::InitThreadContext() {
  CV_ENTER();
  if (kit_->VoxVideo_InitThreadContext() == -1) {
    CV_DEBUG("InitThreadContext failed %d", LastError());
    return -1;
  }
  return 0;
}

namespace {

// Builds directory, "vox_video", optional time stamp and ".log". Without the Logs_Path setting and
// with HOME=/Users/me the result is /Users/me/Library/Logs/vox_video.log; with neither, the bare
// file name is relative to the working directory.
std::string vox_trace_file_path(const kcl::settings::section& s) {
  kcl::string logs_path;
  std::string dir;
  if (kcl::settings::read_string(s, "Logs_Path", logs_path, "")) {
    dir = kcl::get_directory(logs_path);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::string(home) + "/Library/Logs/";
  }
  std::string name = "vox_video";
  int stamp = 0;
  kcl::settings::read_int(s, "Logs_TimeStampFileName", stamp, 0);
  if (stamp) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The stamp has the form _YYYYMMDD_HHMMSS, 16 characters plus the terminator, so 32 bytes
    // leave room to spare.
    char text[32] = {};
    std::strftime(text, sizeof text, "_%Y%m%d_%H%M%S", &local);
    name += text;
  }
  return dir + name + ".log";
}

}  // namespace

// Reads the trace settings afresh on each call, so a changed setting takes effect when a callback
// is next set. A null cb is still wrapped in an adapter, as Init relies on.
int engine_impl::SetTraceCallback(IKCoreVideo::TraceCallback* cb) {
  CV_ENTER();
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  int all = 0;
  kcl::settings::read_int(s, "VoxLogAll", all, 0);
  unsigned int filter = 0x381F;
  // 0xFFFF contains every bit of the default 0x381F, so this setting only widens the trace.
  if (all) {
    filter = 0xFFFF;
    CV_INFO("%s", "setting TR_ALL");
  }
  int detailed = 0;
  kcl::settings::read_int(s, "EnableDetailedVoxLogs", detailed, 0);
  if (detailed) {
    const std::string path = vox_trace_file_path(s);
    CV_DEBUG("Creating vox log file %s", path.c_str());
    kit_->VoxVideo_SetDebugTraceFileName(path.c_str());
    kit_->VoxVideo_SetTraceFilter(filter);
  }
  kcl::settings::close_section(s);
  auto adapter = std::make_unique<core_video_trace_callback>(cb);
  std::lock_guard guard(lock_);
  // The kit is switched to the new adapter before the assignment below destroys the old one; the
  // other order would leave the kit holding a freed pointer for a moment.
  kit_->VoxVideo_SetTraceCallback(adapter.get());
  trace_ = std::move(adapter);
  return kit_->VoxVideo_SetTraceFilter(filter);
}

// Runs are not counted: a second Run returns 0 without reaching the kit, and a single Stop ends
// the run however many calls came before. Any kit result other than -1 counts as running.
int engine_impl::Run() {
  CV_ENTER();
  std::lock_guard guard(lock_);
  if (running_) return 0;
  const int result = kit_->VoxVideo_Run();
  if (result != -1) running_ = true;
  return result;
}

int engine_impl::Stop() {
  CV_ENTER();
  std::lock_guard guard(lock_);
  if (!running_) return 0;
  // Cleared before the kit is asked, so even after a failed stop another Stop returns 0 and Run
  // may start the kit again.
  running_ = false;
  return kit_->VoxVideo_Stop();
}

// This and the next three methods answer 0 and leave the engine as it is; their arguments are not
// read.
int engine_impl::OnPaint(void*) {
  CV_ENTER();
  return 0;
}
int engine_impl::OnSize(void*) {
  CV_ENTER();
  return 0;
}
int engine_impl::OnDisplayMode() {
  CV_ENTER();
  return 0;
}
int engine_impl::EnableMixingRender(bool) {
  CV_ENTER();
  return 0;
}

// The three picture calls raise for any argument instead of returning an error code, so callers
// must be ready for an exception.
int engine_impl::GetSnapshotCamera(IKCoreVideo::VideoPicture&) { CV_RAISE("%s", "GetSnapshotCamera unsupported"); }
int engine_impl::GetSnapshot(int, IKCoreVideo::VideoPicture&) { CV_RAISE("%s", "GetSnapshot unsupported"); }
int engine_impl::FreePicture(const IKCoreVideo::VideoPicture&) { CV_RAISE("%s", "FreePicture unsupported"); }

// The process-wide engine.
namespace {
// A function-local static is built on first use, so the lock is ready even for a caller running
// during static initialisation.
std::mutex& process_lock() {
  static std::mutex m;
  return m;
}
IKCoreVideo::Engine* g_engine = nullptr;
int g_refcount = 0;
}  // namespace

std::unique_ptr<IKCoreVideo::Engine> make_engine(VoxVideoEngine* kit) { return std::make_unique<engine_impl>(kit); }

int engine_refcount() {
  std::lock_guard guard(process_lock());
  return g_refcount;
}

}  // namespace cv::KCoreVideo

IKCoreVideo::Engine* GetKCoreVideoEngine() {
  CV_ENTER();
  // A failed creation raises with the lock given back.
  std::lock_guard guard(cv::KCoreVideo::process_lock());
  // Get, Get, Delete, Delete takes the count 1, 2, 1, 0, and the next Get finds g_engine still set
  // and hands out the same pointer. If creation raises, both globals are unchanged and the next
  // call tries again.
  if (cv::KCoreVideo::g_refcount == 0 && !cv::KCoreVideo::g_engine) {
    // The engine lives to the end of the process, as does its kit engine.
    cv::KCoreVideo::g_engine = new cv::KCoreVideo::engine_impl(GetNewVideoEngine(6));
    CV_DEBUG("Created engine %p", static_cast<void*>(cv::KCoreVideo::g_engine));
  }
  ++cv::KCoreVideo::g_refcount;
  CV_DEBUG("Engine %p; refcnt=%d", static_cast<void*>(cv::KCoreVideo::g_engine), cv::KCoreVideo::g_refcount);
  return cv::KCoreVideo::g_engine;
}

// The argument is ignored, as there is one engine per process. Only the count drops; the object
// stays for the next GetKCoreVideoEngine.
void DeleteKCoreVideoEngine(IKCoreVideo::Engine*) {
  CV_ENTER();
  std::lock_guard guard(cv::KCoreVideo::process_lock());
  CV_DEBUG("Engine %p; refcnt=%d", static_cast<void*>(cv::KCoreVideo::g_engine), cv::KCoreVideo::g_refcount);
  // Surplus calls stop here, so the count cannot go below 0.
  if (cv::KCoreVideo::g_refcount <= 0) return;
  if (--cv::KCoreVideo::g_refcount == 0) {
    CV_DEBUG("Deleted engine %p", static_cast<void*>(cv::KCoreVideo::g_engine));
  }
}
