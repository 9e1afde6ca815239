// Recordings of received and captured pictures, read back by ffprobe.
#include <cstdio>
#include <filesystem>

#include "../vox/engine_peers.h"
#include "video_fixture.h"

using namespace video_test;

namespace {

// Returns ffprobe's one-line answer as "codec,width,height,frames". The 2>&1 at the end sends its
// error text down the same pipe, so an unreadable file fails the comparison with the reason in the
// message; a pipe that can't be opened gives an empty string.
std::string probe(const std::filesystem::path& file, const char* format) {
  std::string cmd = "ffprobe -v error ";
  // A raw H.264 or H.263 stream has no container to identify it, so its demuxer is named; null
  // leaves the detection to ffprobe.
  if (format) cmd += std::string("-f ") + format + " ";
  // With -count_frames the stream is decoded to its end, so the number comes from readable
  // pictures and not from a header field.
  cmd += "-count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames "
         "-of csv=p=0 '" + file.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TEST_F(VideoCallFixture, RecordingsAreReadableByFfprobe) {
  if (!voxtest::havePeer("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("vox_video_rec_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  startSending(codecNamed(engine, "LSVX", 640, 480));
  struct Case {
    const char* codec;  // null: the default record
    const char* file;
    const char* format;
    const char* expected;
  } cases[] = {
      {nullptr, "remote.ivf", nullptr, "vp8,352,288,30"},
      {"H264", "remote.264", "h264", "h264,320,240,30"},
      {"H263", "remote.263", "h263", "h263,176,144,30"},
      {"I420", "remote.y4m", nullptr, "rawvideo,320,240,30"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.file).string();
    VoxVideo_CodecInst rec{};
    // H.263 gets 176x144, one of the fixed picture sizes of its baseline; the other named codecs
    // record at 320x240, though the call sends 640x480.
    if (c.codec) rec = codecNamed(engine, c.codec, std::string(c.codec) == "H263" ? 176 : 320,
                                  std::string(c.codec) == "H263" ? 144 : 240, 300);
    ASSERT_EQ(engine->VoxVideo_StartRecording(rx, path.c_str(), c.codec ? &rec : nullptr, 3, 1), 0);
    runInStep(1000);
    ASSERT_EQ(engine->VoxVideo_StopRecording(rx), 0);
    EXPECT_EQ(probe(path, c.format), c.expected) << c.file;
  }
  const std::string camera = (dir / "camera.y4m").string();
  ASSERT_EQ(engine->VoxVideo_StartRecordingCamera(camera.c_str(), nullptr, 1), 0);
  runInStep(1000);
  ASSERT_EQ(engine->VoxVideo_StopRecordingCamera(), 0);
  // The camera file keeps the captured 640x480, and 1000 ms give 30 pictures.
  EXPECT_EQ(probe(camera, nullptr), "rawvideo,640,480,30");

  VoxVideo_CodecInst bad = codecNamed(engine, "LSVX", 352, 288);
  std::snprintf(bad.plName, sizeof bad.plName, "VP71");
  EXPECT_EQ(engine->VoxVideo_StartRecording(rx, (dir / "x").c_str(), &bad, 3, 1), -1);
  EXPECT_EQ(engine->VoxVideo_StartRecording(rx, "/no/such/dir/x.ivf", nullptr, 3, 1), -1);
  std::filesystem::remove_all(dir);
}
