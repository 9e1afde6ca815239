// Files: local playback and its length, a file as microphone, AMR files,
// refused files, and RTP-to-file conversion to PCM and AMR.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "engine_streams.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

// Each file plays locally for its own length, at its level times the scale.
TEST(EngineFile, FilesPlayLocallyForTheirLength) {
  struct Row {
    const char* name;
    int format;
    std::vector<uint8_t> bytes;
    float scale;
    double expectDbfs;
    int lengthMs;
  };
  auto tone16k = makeTone(16000, 1000, 600, -6);
  std::vector<uint8_t> raw(tone16k.size() * 2);
  // The raw format is 16-bit little-endian, low byte first, so a sample of -2 (0xFFFE) becomes FE
  // FF.
  for (size_t i = 0; i < tone16k.size(); ++i) {
    raw[2 * i] = static_cast<uint8_t>(tone16k[i] & 0xFF);
    raw[2 * i + 1] = static_cast<uint8_t>((tone16k[i] >> 8) & 0xFF);
  }
  // The expected level is the tone's -6 dBFS plus the scale in decibels: halving the amplitude
  // takes off about 6 dB, hence -12 for the 0.5 row.
  std::vector<Row> rows = {
      {"wav 1 s", kVoxFileFormatWav, wavBytes(makeTone(8000, 1000, 1000, -6), 8000), 1.0f, -6.0, 1000},
      {"wav half", kVoxFileFormatWav, wavBytes(makeTone(8000, 1000, 600, -6), 8000), 0.5f, -12.0, 600},
      {"raw pcm", kVoxFileFormatPcm16kHz, raw, 1.0f, -6.0, 600},
      {"amr", kVoxFileFormatCompressed, amrBytes(makeTone(8000, 1000, 600, -6)), 1.0f, -6.0, 600},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    fakes::MediaClock clock;
    vox::MemoryDeviceReset("file_rows");
    MemoryInStream in(row.bytes);  // outlives the engine's reader
    TestEngine e("null", "memory:file_rows");
    ASSERT_EQ(0, e.base->Init());
    int ch = e.base->CreateChannel();
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, &in, row.format, row.scale, 0, 0)) << e.base->LastError();
    int ticks = 0;
    // One tick is 10 ms of media time, so a 600 ms file should end near tick 60. The cap of 300
    // ends the loop if playback never reports its end.
    while (e.file->IsPlayingFileLocally(ch) && ticks < 300) {
      clock.advance(10);
      ++ticks;
    }
    EXPECT_NEAR(ticks, row.lengthMs / 10, 3);
    auto out = vox::MemoryDeviceRead("file_rows");
    // The render device holds 16 samples per millisecond, so 600 ms needs at least 9600. This must
    // hold before the iterator arithmetic below.
    ASSERT_GE(out.size(), static_cast<size_t>(row.lengthMs * 16));
    // Leaves out the first and last 100 ms, where start and end would disturb the reading: a 600
    // ms file is measured over samples 1600 to 8000.
    std::vector<int16_t> mid(out.begin() + 1600, out.begin() + (row.lengthMs - 100) * 16);
    ToneReading r = measureTone(mid, 16000, 1000);
    EXPECT_NEAR(r.toneDbfs, row.expectDbfs, 2.0);
    EXPECT_GT(r.toneToRestDb(), 15);
    // Stopping succeeds even though the file has already run out by itself.
    EXPECT_EQ(0, e.file->StopPlayingFileLocally(ch));
  }
}

TEST(EngineFile, BadFilesAreRefusedAtStart) {
  struct Row {
    const char* name;
    int format;
    std::vector<uint8_t> bytes;
    int error;
  };
  std::vector<uint8_t> good = wavBytes(makeTone(8000, 1000, 100, -6), 8000);
  std::vector<uint8_t> hugeChunk = good;
  // The chunk size is little-endian, so these two low bytes alone make it at least 65535, while
  // 100 ms at 8 kHz is only 1600 bytes of samples.
  hugeChunk[16] = 0xFF;  // "fmt " size far past the file
  hugeChunk[17] = 0xFF;
  std::vector<uint8_t> notRiff = good;
  notRiff[0] = 'X';
  std::string ilbc = "#!iLBC30\n0123456789";
  std::string junk = "#!XYZ\nabc";
  std::vector<Row> rows = {
      {"empty wav", kVoxFileFormatWav, {}, kVoxErrFileFormat},
      {"not riff", kVoxFileFormatWav, notRiff, kVoxErrFileFormat},
      {"chunk past end", kVoxFileFormatWav, hugeChunk, kVoxErrFileFormat},
      {"ilbc", kVoxFileFormatCompressed, std::vector<uint8_t>(ilbc.begin(), ilbc.end()), kVoxErrCodecNotSupported},
      {"unknown magic", kVoxFileFormatCompressed, std::vector<uint8_t>(junk.begin(), junk.end()), kVoxErrFileFormat},
      {"unknown format", 5, good, kVoxErrFileFormat},
  };
  fakes::MediaClock clock;
  TestEngine e;
  ASSERT_EQ(0, e.base->Init());
  // All rows share this channel, so a refused start must leave nothing playing that the next row
  // would run into.
  int ch = e.base->CreateChannel();
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryInStream in(row.bytes);
    EXPECT_NE(0, e.file->StartPlayingFileLocally(ch, &in, row.format, 1.0f, 0, 0));
    // Read before any other engine call, so that the code belongs to the refused local start.
    EXPECT_EQ(row.error, e.base->LastError());
    EXPECT_EQ(0, e.file->IsPlayingFileLocally(ch));
    EXPECT_NE(0, e.file->StartPlayingFileAsMicrophone(ch, &in, false, row.format, 1.0f));
  }
}

TEST(EngineFile, WavAsMicrophoneReplacesTheCapture) {
  MemoryInStream wav(wavBytes(makeTone(8000, 500, 1000, -6), 8000));  // outlives the engines
  // The pair empties the memory device itself, so no reset is needed here.
  EnginePair p("tone:1000", "memory:file_mic");
  p.call(codecInst(0, "PCMU", 8000, 160, 64000));
  TestEngine& a = p.a;
  const int cha = p.cha;
  ASSERT_EQ(0, a.file->StartPlayingFileAsMicrophone(cha, &wav, false, kVoxFileFormatWav, 1.0f));
  // The links hand packets over only in deliver(), which run() calls after each step; advancing
  // the clock alone would leave B silent.
  p.run(800);
  EXPECT_EQ(1, a.file->IsPlayingFileAsMicrophone(cha));
  auto out = vox::MemoryDeviceRead("file_mic");
  // From 200 ms to 700 ms of the rendered sound, past the delay of the call's start and inside the
  // one-second file.
  std::vector<int16_t> mid(out.begin() + 3200, out.begin() + 11200);
  EXPECT_GT(powerToDbfs(tonePower(mid, 16000, 500)), -9.0);
  EXPECT_LT(powerToDbfs(tonePower(mid, 16000, 1000)), -40.0);
  // Brings the time since the file's start to 1400 ms, beyond its 1000 ms.
  p.run(600);
  EXPECT_EQ(0, a.file->IsPlayingFileAsMicrophone(cha));
  // Once the file has ended the microphone is heard again.
  vox::MemoryDeviceRead("file_mic");
  p.run(500);
  out = vox::MemoryDeviceRead("file_mic");
  std::vector<int16_t> after(out.begin() + 3200, out.end());
  EXPECT_GT(powerToDbfs(tonePower(after, 16000, 1000)), -9.0);
  ASSERT_EQ(0, a.file->StopPlayingFileAsMicrophone(cha));
}

// PCMU packets of a 1 kHz tone, 20 ms each.
std::vector<std::vector<uint8_t>> pcmuPackets(int count) {
  auto tone = makeTone(8000, 1000, count * 20, -6);
  std::vector<std::vector<uint8_t>> packets;
  auto codec = vox::createCodec("PCMU", 8000);
  for (int i = 0; i < count; ++i) {
    uint8_t payload[160];
    codec->encode(std::span<const int16_t>(tone.data() + i * 160, 160), payload);
    vox::RtpHeader h;
    h.payloadType = 0;
    h.sequence = static_cast<uint16_t>(i);
    // RTP time counts samples, not milliseconds: packet 3 carries 480, which is 60 ms at 8 kHz.
    h.timestamp = static_cast<uint32_t>(i * 160);
    h.ssrc = 42;
    // A fixed 12-byte RTP header, then one PCMU byte for each of the 160 samples.
    std::vector<uint8_t> packet(12 + 160);
    vox::buildRtp(h, payload, packet);
    packets.push_back(packet);
  }
  return packets;
}

TEST(EngineConversion, WritesPcmAndAmr) {
  fakes::MediaClock clock;
  TestEngine e;
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  auto packets = pcmuPackets(50);

  MemoryOutStream pcm;
  ASSERT_EQ(0, e.file->InitRTPToPCMConversion(ch, &pcm, 0, nullptr));
  ASSERT_EQ(0, e.file->StartRTPToFileConversion(ch));
  // Only the arrival times jump: packet 24 comes at 500 ms, packet 25 at 720 and the last at 1200,
  // while sequence numbers and RTP timestamps run on unbroken.
  for (size_t i = 0; i < packets.size(); ++i) {
    // A gap of 200 ms after the 25th packet, filled with silence.
    unsigned ts = static_cast<unsigned>((i + 1) * 20 + (i >= 25 ? 200 : 0));
    ASSERT_EQ(0, e.file->ConvertRTPToFile(ch, packets[i].data(), static_cast<int>(packets[i].size()), ts));
  }
  // A call without a packet is accepted and carries only a time, here the end of the recording.
  ASSERT_EQ(0, e.file->ConvertRTPToFile(ch, nullptr, 0, 1200));
  ASSERT_EQ(0, e.file->StopRTPToFileConversion(ch));
  auto samples = pcmFromBytes(pcm.data);
  // 19200 samples are expected, give or take 25 ms. The packets alone hold one second, or 16000,
  // so a missing silence would show here.
  EXPECT_NEAR(static_cast<double>(samples.size()), 1.2 * 16000, 400);
  // From 50 ms to 450 ms, wholly before the gap, which would otherwise weaken the tone.
  std::vector<int16_t> first(samples.begin() + 800, samples.begin() + 7200);
  EXPECT_GT(measureTone(first, 16000, 1000).toneToRestDb(), 25);

  MemoryOutStream amr;
  Vox_CodecInst amrCodec = codecInst(-1, "amr", 8000, 160, 12200);
  // Passing a codec selects AMR output, where the null above gave PCM.
  ASSERT_EQ(0, e.file->InitRTPToPCMConversion(ch, &amr, 0, &amrCodec));
  ASSERT_EQ(0, e.file->StartRTPToFileConversion(ch));
  for (size_t i = 0; i < packets.size(); ++i) {
    e.file->ConvertRTPToFile(ch, packets[i].data(), static_cast<int>(packets[i].size()),
                             static_cast<unsigned>((i + 1) * 20));
  }
  ASSERT_EQ(0, e.file->ConvertRTPToFile(ch, nullptr, 0, 1000));
  ASSERT_GT(amr.data.size(), 6u);
  EXPECT_EQ(0, std::memcmp(amr.data.data(), "#!AMR\n", 6));
  int frames = vox::countAmrFrames(std::span<const uint8_t>(amr.data.data() + 6, amr.data.size() - 6));
  // No gap this time: 50 packets of 20 ms match 50 AMR frames of 20 ms each.
  EXPECT_NEAR(frames, 50, 2);

  Vox_CodecInst ilbc = codecInst(-1, "iLBC", 8000, 240, 13300);
  EXPECT_NE(0, e.file->InitRTPToPCMConversion(ch, &amr, 0, &ilbc));
  EXPECT_EQ(kVoxErrCodecNotSupported, e.base->LastError());
}

TEST(EngineConversion, FalseWriteEndsItWithAnObserverError) {
  fakes::MediaClock clock;
  TestEngine e;
  ErrorLog observer;
  ASSERT_EQ(0, e.base->Init());
  ASSERT_EQ(0, e.base->SetObserver(observer));
  int ch = e.base->CreateChannel();
  MemoryOutStream out(3);
  ASSERT_EQ(0, e.file->InitRTPToPCMConversion(ch, &out, 0, nullptr));
  ASSERT_EQ(0, e.file->StartRTPToFileConversion(ch));
  auto packets = pcmuPackets(10);
  int failures = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (e.file->ConvertRTPToFile(ch, packets[i].data(), static_cast<int>(packets[i].size()),
                                 static_cast<unsigned>((i + 1) * 20)) != 0) {
      ++failures;
      EXPECT_EQ(kVoxErrConversionNotReady, e.base->LastError());
    }
  }
  // Three of the ten calls return 0; the other seven find the conversion already ended. They
  // report that it is not ready, while the write error itself goes to the observer.
  EXPECT_EQ(7, failures);
  clock.advance(10);  // delivers the callback queue
  // The stream sees no further write once the conversion has ended.
  EXPECT_EQ(3, out.writes);
  // Guards the direct reads of errors. Calling observer.count() in this scope would deadlock,
  // since it takes the same non-recursive mutex.
  std::lock_guard lock(observer.mutex);
  // One failed write is reported once, however many calls follow it.
  ASSERT_EQ(1u, observer.errors.size());
  EXPECT_EQ(kVoxErrFileWrite, observer.errors[0].first);
  EXPECT_EQ(ch, observer.errors[0].second);
}

}  // namespace
}  // namespace voxtest
