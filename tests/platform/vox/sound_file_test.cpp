// Sound files: WAV round trips in every format, WAV files that do not add
// up, AMR storage files, raw PCM split across pulls.
#include "file/amr_file.h"
#include "file/raw_pcm.h"
#include "file/wav.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "codec/codec.h"
#include "fnd/paths.h"
#include "tone_meter.h"

namespace vox {
namespace {

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The block of 333 samples does not line up with the 1000-sample write, so reads cross that
// boundary. The loop stops at the end (0) and on an error (-1) alike, so callers must check how
// many samples came back.
std::vector<int16_t> readAll(WavReader& reader) {
  std::vector<int16_t> out;
  std::vector<int16_t> block(333);
  for (int n; (n = reader.read(block)) > 0;) out.insert(out.end(), block.begin(), block.begin() + n);
  return out;
}

// Writes the tone in two calls, then reads the file back with several pull sizes, so neither the
// split on writing nor the one on reading may show in the samples.
TEST(Wav, WrittenFilesReadBackInEveryFormat) {
  const std::vector<int16_t> tone = voxtest::makeTone(16000, 1000.0, 101, -6.0);   // odd sample count
  for (WavFormat format : {WavFormat::Pcm16, WavFormat::Alaw, WavFormat::Mulaw}) {
    const auto path = fnd::Paths::home() / ("tone" + std::to_string(static_cast<int>(format)) + ".wav");
    WavFileWriter writer;
    ASSERT_TRUE(writer.open(path.string(), format, 16000));
    ASSERT_TRUE(writer.write(std::span(tone).first(1000)));
    ASSERT_TRUE(writer.write(std::span(tone).subspan(1000)));
    // The file is closed before its bytes are read, since the sizes in its header depend on
    // everything written.
    ASSERT_TRUE(writer.close());
    const std::vector<uint8_t> bytes = fileBytes(path);
    // RIFF chunks are even: a G.711 file of an odd sample count gets a pad byte.
    EXPECT_EQ(bytes.size() % 2, 0u);
    // Pulls of 1 and 7 bytes cut through chunk headers and samples, which the reader has to join
    // again; SIZE_MAX sets no practical limit.
    for (size_t chunk : {size_t{1}, size_t{7}, SIZE_MAX}) {
      WavReader reader(readFromMemory(bytes, chunk));
      ASSERT_EQ(reader.open(), FileError::Ok) << static_cast<int>(format);
      EXPECT_EQ(reader.info().format, format);
      EXPECT_EQ(reader.info().sampleRate, 16000);
      EXPECT_EQ(reader.info().channels, 1);
      const std::vector<int16_t> back = readAll(reader);
      ASSERT_EQ(back.size(), tone.size());
      for (size_t i = 0; i < tone.size(); ++i) {
        // G.711 loses precision, so the expected value takes the same trip through the codec
        // functions and can be compared exactly. PCM must return unchanged.
        const int16_t want = format == WavFormat::Pcm16   ? tone[i]
                             : format == WavFormat::Alaw ? alawToLinear(linearToAlaw(tone[i]))
                                                         : ulawToLinear(linearToUlaw(tone[i]));
        ASSERT_EQ(back[i], want) << i;
      }
    }
  }
}

TEST(Wav, WriterRefusesWhatItCannotWrite) {
  WavFileWriter writer;
  // Refused in turn are a sample rate of 0, three channels and a folder that does not exist.
  EXPECT_FALSE(writer.open((fnd::Paths::home() / "x.wav").string(), WavFormat::Pcm16, 0));
  EXPECT_FALSE(writer.open((fnd::Paths::home() / "x.wav").string(), WavFormat::Pcm16, 8000, 3));
  EXPECT_FALSE(writer.open((fnd::Paths::home() / "no-such-folder" / "x.wav").string(), WavFormat::Pcm16, 8000));
  // After only failed opens there is no file to write to, and write must say so.
  EXPECT_FALSE(writer.write(std::vector<int16_t>(10)));
}

// A WAV file assembled from parts, for the malformed cases.
struct WavBuilder {
  std::vector<uint8_t> bytes;
  // Copies exactly four characters, so shorter names need their padding, as in "fmt " with its
  // space.
  WavBuilder& tag(const char* t) {
    bytes.insert(bytes.end(), t, t + 4);
    return *this;
  }
  // WAV numbers are little-endian: the low byte goes first, and u32 likewise puts its low half
  // first.
  WavBuilder& u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  WavBuilder& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  // The byte rate is derived from rate and align, for example 8000 * 2 = 16000. The align is
  // passed in instead of being computed, so that a case can give one that disagrees with channels
  // and bits.
  WavBuilder& fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
    return tag("fmt ").u32(16).u16(format).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
  }
  // size is what the chunk header claims and present is how many bytes follow, so the two can
  // disagree. No pad byte is added.
  WavBuilder& data(uint32_t size, size_t present) {
    tag("data").u32(size);
    bytes.insert(bytes.end(), present, 0x11);
    return *this;
  }
  // "RIFF" size "WAVE" in front; size 0 means the true size.
  std::vector<uint8_t> riff(uint32_t size = 0) const {
    WavBuilder head;
    // The RIFF size counts "WAVE" but not the 8 bytes before it, hence the + 4. A size passed in
    // is written as it is, even when it is false.
    head.tag("RIFF").u32(size != 0 ? size : static_cast<uint32_t>(bytes.size() + 4)).tag("WAVE");
    head.bytes.insert(head.bytes.end(), bytes.begin(), bytes.end());
    return head.bytes;
  }
};

struct BadWav {
  const char* what;
  std::vector<uint8_t> file;
  FileError error;
};

TEST(Wav, FilesThatDoNotAddUpAreRefused) {
  // The RIFF size is chosen so that only the intended check can fail. "WAVE" and a 16-byte fmt
  // chunk with its header take 4 + 24 = 28 bytes, so a RIFF size of 20 puts the chunk past the
  // end. The 5000-byte fmt chunk gets a RIFF size of 6000, which leaves its own length as the
  // error. The LIST chunk of 100 bytes fits in a RIFF size of 200, but the file stops after 4 of
  // them.
  const BadWav cases[] = {
      {"empty", {}, FileError::TooShort},
      {"not RIFF", WavBuilder().tag("RIFX").u32(4).tag("WAVE").bytes, FileError::NotRiff},
      {"not WAVE", WavBuilder().tag("RIFF").u32(4).tag("AVI ").bytes, FileError::NotRiff},
      {"RIFF only", WavBuilder().riff(), FileError::NoDataChunk},
      {"RIFF size below 4", WavBuilder().fmt(1, 1, 8000, 2, 16).data(4, 4).riff(2), FileError::ChunkPastEnd},
      {"chunk header cut", WavBuilder().tag("fmt ").u16(16).riff(), FileError::TooShort},
      {"fmt of 14 bytes", WavBuilder().tag("fmt ").u32(14).u32(0).u32(0).u32(0).u16(0).riff(), FileError::BadFormatChunk},
      {"fmt of 5000 bytes", WavBuilder().tag("fmt ").u32(5000).riff(6000), FileError::BadFormatChunk},
      {"fmt past the RIFF size", WavBuilder().fmt(1, 1, 8000, 2, 16).data(4, 4).riff(20), FileError::ChunkPastEnd},
      {"fmt cut by the file", WavBuilder().tag("fmt ").u32(16).u32(1).riff(100), FileError::TooShort},
      {"data before fmt", WavBuilder().data(4, 4).fmt(1, 1, 8000, 2, 16).riff(), FileError::NoFormatChunk},
      {"data past the RIFF size", WavBuilder().fmt(1, 1, 8000, 2, 16).data(1000, 4).riff(), FileError::ChunkPastEnd},
      {"no data chunk", WavBuilder().fmt(1, 1, 8000, 2, 16).riff(), FileError::NoDataChunk},
      {"float samples", WavBuilder().fmt(3, 1, 8000, 4, 32).data(4, 4).riff(), FileError::UnsupportedFormat},
      {"8-bit PCM", WavBuilder().fmt(1, 1, 8000, 1, 8).data(4, 4).riff(), FileError::UnsupportedFormat},
      {"three channels", WavBuilder().fmt(1, 3, 8000, 6, 16).data(4, 4).riff(), FileError::UnsupportedFormat},
      {"rate 0", WavBuilder().fmt(1, 1, 0, 2, 16).data(4, 4).riff(), FileError::UnsupportedFormat},
      {"block align wrong", WavBuilder().fmt(1, 1, 8000, 4, 16).data(4, 4).riff(), FileError::BadFormatChunk},
      {"skipped chunk cut by the file", WavBuilder().fmt(1, 1, 8000, 2, 16).tag("LIST").u32(100).u32(0).riff(200),
       FileError::TooShort},
  };
  for (const BadWav& c : cases) {
    WavReader reader(readFromMemory(c.file));
    EXPECT_EQ(reader.open(), c.error) << c.what << ": " << toString(reader.open());
    std::vector<int16_t> out(10);
    // A reader that failed to open returns -1, not 0, so the failure can't be taken for the end of
    // the sound.
    EXPECT_EQ(reader.read(out), -1) << c.what;
  }
  // A source reports its own failure with a negative count, which must stay distinct from a file
  // that is too short.
  WavReader failing([](std::span<uint8_t>) { return -1; });
  EXPECT_EQ(failing.open(), FileError::ReadFailed);
}

TEST(Wav, OddChunksStreamsAndShortData) {
  // An odd-sized chunk before the data is skipped with its pad byte.
  const std::vector<uint8_t> withList =
      WavBuilder().tag("LIST").u32(3).u16(1).u16(2).fmt(1, 1, 8000, 2, 16).data(4, 4).riff();
  // The LIST chunk claims 3 bytes and 4 follow, the last being the pad. Without skipping it, the
  // reader would look for the next chunk one byte too early.
  WavReader list(readFromMemory(withList));
  ASSERT_EQ(list.open(), FileError::Ok);
  // Four data bytes of 16-bit mono are two samples.
  EXPECT_EQ(list.remainingSamples(), 2u);
  // A streaming writer's unknown sizes: read to the end of the data.
  const std::vector<uint8_t> streamed = WavBuilder().fmt(7, 1, 8000, 1, 8).data(0xFFFFFFFF, 5).riff(0xFFFFFFFF);
  WavReader stream(readFromMemory(streamed));
  ASSERT_EQ(stream.open(), FileError::Ok);
  std::vector<int16_t> out(100);
  // Format 7 is mu-law with one byte per sample, so the 5 bytes present give 5 samples.
  EXPECT_EQ(stream.read(out), 5);
  EXPECT_EQ(stream.read(out), 0);
  // A data chunk longer than the file (with a RIFF size to match): what is
  // there is read, then the end; a sample cut in half is dropped.
  const std::vector<uint8_t> cut = WavBuilder().fmt(1, 1, 8000, 2, 16).data(100, 7).riff(136);
  WavReader shortData(readFromMemory(cut));
  ASSERT_EQ(shortData.open(), FileError::Ok);
  // Seven bytes hold three whole samples and one odd byte. The RIFF size 136 is 4 + 24 + 8 + 100,
  // so the header is consistent and only the file is short.
  EXPECT_EQ(shortData.read(out), 3);
  EXPECT_EQ(shortData.read(out), 0);
}

// Builds the storage format by hand, the magic followed by the encoded frames, and checks that the
// reader hands back frames a second codec can decode.
TEST(AmrFile, FramesRoundTripThroughTheStorageFormat) {
  auto codec = createCodec("amr", 8000, 12200);
  const std::vector<int16_t> tone = voxtest::makeTone(8000, 1000.0, 400, -10.0);
  std::vector<uint8_t> file(kAmrMagic.begin(), kAmrMagic.end());
  std::vector<uint8_t> frame(kAmrMaxFrameBytes);
  for (size_t at = 0; at < tone.size(); at += kAmrFrameSamples) {
    const int n = codec->encode(std::span(tone).subspan(at, kAmrFrameSamples), frame);
    // At 12200 bit/s a 20 ms frame has 244 bits, which fill 31 bytes; the frame header byte makes
    // 32.
    ASSERT_EQ(n, 32);
    file.insert(file.end(), frame.begin(), frame.begin() + n);
  }
  // countAmrFrames expects the frames without the magic. 400 ms of sound make 20 frames.
  EXPECT_EQ(countAmrFrames(std::span(file).subspan(kAmrMagic.size())), 20);
  // Pulls of 5 bytes are shorter than the 6-byte magic and than a frame, so both have to be put
  // together from several pulls.
  AmrFileReader reader(readFromMemory(file, 5));
  ASSERT_EQ(reader.open(), FileError::Ok);
  auto decoder = createCodec("amr", 8000);
  std::vector<int16_t> pcm;
  std::vector<int16_t> block(kAmrFrameSamples);
  for (int n; (n = reader.nextFrame(frame)) > 0;) {
    ASSERT_EQ(decoder->decode(std::span(frame).first(static_cast<size_t>(n)), block), kAmrFrameSamples);
    pcm.insert(pcm.end(), block.begin(), block.end());
  }
  // The loop also ends on -1, so the error is checked to prove that it stopped at the end of the
  // file.
  EXPECT_EQ(reader.error(), FileError::Ok);
  ASSERT_EQ(pcm.size(), tone.size());
  // AMR is lossy, so level and not samples is compared. The first 1600 samples, 200 ms, are left
  // out to let the codec settle.
  EXPECT_NEAR(voxtest::measureTone(std::span(pcm).subspan(1600), 8000, 1000.0).toneDbfs, -10.0, 2.0);
}

// Errors show up in two places: the magic is judged by open, the frames only when nextFrame
// reaches them. A row whose open fails has no frame to check.
TEST(AmrFile, BadFilesAreRefused) {
  const struct {
    const char* what;
    std::string file;
    FileError openError;
    FileError frameError;
  } cases[] = {
      {"empty", "", FileError::TooShort, FileError::Ok},
      {"magic cut", "#!AM", FileError::TooShort, FileError::Ok},
      {"other magic", "RIFF\0\0", FileError::BadMagic, FileError::Ok},
      {"iLBC", "#!iLBC30\n", FileError::UnsupportedCodec, FileError::Ok},
      {"reserved frame type", "#!AMR\n\x54", FileError::Ok, FileError::BadFrame},
      {"frame cut", std::string("#!AMR\n\x3C\x01\x02", 9), FileError::Ok, FileError::TooShort},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.file.begin(), c.file.end());
    AmrFileReader reader(readFromMemory(bytes));
    EXPECT_EQ(reader.open(), c.openError) << c.what;
    if (c.openError != FileError::Ok) continue;
    std::vector<uint8_t> frame(kAmrMaxFrameBytes);
    EXPECT_EQ(reader.nextFrame(frame), -1) << c.what;
    EXPECT_EQ(reader.error(), c.frameError) << c.what;
  }
  // The first byte announces a 32-byte frame, and only one more byte follows.
  EXPECT_EQ(countAmrFrames(std::vector<uint8_t>{0x3C, 1}), -1);
  // The first frame is its header byte alone; the second has a header and 5 bytes. Together, 1 + 6
  // uses up all 7 bytes.
  EXPECT_EQ(countAmrFrames(std::vector<uint8_t>{0x7C, 0x44, 1, 2, 3, 4, 5}), 2);   // NO_DATA, SID
}

TEST(RawPcm, SamplesSplitAcrossPullsAreJoined) {
  const std::vector<int16_t> samples = {1, -2, 300, -32768, 32767};
  // Five samples take 10 of the 11 bytes, so the last one keeps its 0xEE.
  std::vector<uint8_t> bytes(samples.size() * 2 + 1, 0xEE);   // a stray odd byte at the end
  pcm16ToBytes(samples, bytes);
  // With 3-byte pulls every other sample is cut in half at a pull's edge, and the reader must keep
  // the first half until the next pull.
  RawPcmReader reader(readFromMemory(bytes, 3));
  std::vector<int16_t> out(3);
  ASSERT_EQ(reader.read(out), 3);
  EXPECT_EQ(out, std::vector<int16_t>({1, -2, 300}));
  // Three samples are asked for but only two are left; a short count is not an error.
  ASSERT_EQ(reader.read(out), 2);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 32767);
  // The stray byte is half a sample and must be dropped at the end, not returned or reported as a
  // failure.
  EXPECT_EQ(reader.read(out), 0);
  RawPcmReader failing([](std::span<uint8_t>) { return -1; });
  EXPECT_EQ(failing.read(out), -1);
}

}  // namespace
}  // namespace vox
