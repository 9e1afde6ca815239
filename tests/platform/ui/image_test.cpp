// Image decoding, named resources, stretchable caps, scaling and PNG encoding.
#include "ui/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera_jpeg.h"
#include "exif_orientation.h"
#include "fnd/paths.h"
#include "image_data.h"
#include "image_icon.h"
#include "picture_decode.h"
#include "source_tree.h"
#include "ui/graphics_context.h"

namespace ui {
namespace {

const std::filesystem::path kImageData = testsupport::sourcePath("tests/platform/ui/data");

bool nearInImage(Color a, Color b, double tol = 0.04) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}

TEST(Image, DecodesPngJpegAndGif) {
  struct Row {
    const char* file;
    int w, h;
  } rows[] = {{"two_colors.png", 8, 6}, {"two_colors.jpg", 16, 12}, {"two_colors.gif", 4, 2}};
  for (const Row& r : rows) {
    Image img = Image::load(kImageData / r.file);
    ASSERT_TRUE(img) << r.file;
    EXPECT_EQ(img.pixelWidth(), r.w) << r.file;
    EXPECT_EQ(img.pixelHeight(), r.h) << r.file;
    EXPECT_TRUE(nearInImage(img.pixel(0, 0), Color::red(), 0.1)) << r.file;
    EXPECT_TRUE(nearInImage(img.pixel(r.w - 1, 0), Color::blue(), 0.1)) << r.file;
  }
  // Straight alpha survives the premultiplied store.
  EXPECT_TRUE(nearInImage(Image::load(kImageData / "two_colors.png").pixel(1, 5), Color::rgb(0, 1, 0, 128 / 255.0)));
}

// A picture file is read whole only when it holds no more than the cap; one
// past it is refused before more than the cap is read.
TEST(Image, AFileIsReadWholeOnlyWithinItsCap) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("image-file-bytes-" + std::to_string(::getpid()));
  const size_t size = 200000;  // more than one read's chunk, not a multiple of it
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(size, 'p');
  }
  const struct {
    uint64_t cap;
    size_t read;
  } rows[] = {{size, size}, {size + 1, size}, {size - 1, 0}, {65536, 0}, {0, 0}};
  for (const auto& row : rows) EXPECT_EQ(Image::fileBytes(file, row.cap).size(), row.read) << "cap " << row.cap;
  EXPECT_EQ(Image::fileBytes(file).size(), size) << "the decoder's own cap";
  EXPECT_TRUE(Image::fileBytes(file.string() + ".missing").empty());
  std::filesystem::remove(file);
}

TEST(Image, RefusesWhatIsNotAnImage) {
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(Image::decode(junk));
  EXPECT_FALSE(Image::decode({}));
  EXPECT_FALSE(Image::load(kImageData / "missing.png"));
  // A truncated PNG is refused, not half-decoded.
  std::ifstream in(kImageData / "two_colors.png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(Image::decode(bytes));
}

std::vector<uint8_t> fileBytes(const char* name) {
  std::ifstream in(kImageData / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// One PNG chunk with its CRC (libpng checks it).
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> covered(type, type + 4);
  covered.insert(covered.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : covered) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  out.insert(out.end(), covered.begin(), covered.end());
  put32(out, ~crc);
}

// A PNG whose header claims width x height, with a few bytes of image data.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  pngChunk(out, "IHDR", ihdr);
  pngChunk(out, "IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00});
  pngChunk(out, "IEND", {});
  return out;
}

// Pictures that must not cost more than their header allows, formats the
// system does not use, and truncated pictures: all refused.
TEST(Image, RefusesHugeForeignAndTruncatedPictures) {
  const std::vector<uint8_t> gifScreen = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                                          ',', 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, ';'};
  const std::vector<uint8_t> jpegFrame = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xF0, 0xFF, 0xF0,
                                          0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00,
                                          0x00, 0x3F, 0x00, 0xFF, 0xD9};
  std::vector<uint8_t> pngWithoutEnd = fileBytes("two_colors.png");
  pngWithoutEnd.resize(74);  // cut inside the image data
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"PNG of 65535 x 65535", pngClaiming(65535, 65535)},
      {"PNG of 20000 x 20000", pngClaiming(20000, 20000)},
      {"GIF screen of 65535 x 65535", gifScreen},
      {"JPEG of 65520 x 65520", jpegFrame},
      {"SVG", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'/>")},
      {"XPM", bytesOf("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n")},
      {"PBM", bytesOf("P1\n2 2\n0 1\n1 0\n")},
      {"truncated PNG", pngWithoutEnd},
  };
  for (const Row& r : rows) EXPECT_FALSE(Image::decode(r.bytes)) << r.what;
}

// Found by fuzzing the site icons: a 4 x 2 screen whose one frame claims
// 55296 x 1024 pixels at row 65280. The loader allocates what the frame
// claims, so the size checked against a cap covers every frame.
TEST(Image, AFrameLargerThanItsGifScreenCountsAgainstTheCap) {
  const std::vector<uint8_t> gif = {
      'G', 'I', 'F', '8', '9', 'a', 0x04, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00,  // screen, 4 colours
      0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
      0x2C, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xD8, 0x00, 0x04, 0x00,  // the frame
      0x02, 0xFF, 0xD8, 0x00, 0x00, 0x02, 0x05, 0x04, 0x98, 0x10, 0x60, 0x52, 0x00, 0x3B};
  const auto claimed = Image::pixelSizeOf(gif);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->width, 55296);
  EXPECT_EQ(claimed->height, 65280 + 1024);
  EXPECT_FALSE(Image::decodeToFit(gif, 16, 16, int64_t{512} * 512));
  // Nor may stray bytes between the blocks hide a frame: the loader passes
  // over them (found by fuzzing too: 18004 x 14381 behind one 0xFF byte).
  const std::vector<uint8_t> stray = {
      'G', 'I', 'F', '8', '9', 'a', 0x04, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x23, 0x00,
      0x2E, 0x00, 0x02, 0xFF, 0x00, 0xFF, 0xFF, 0x2C, 0x03, 0x00, 0x00, 0x55, 0x54, 0x46, 0x2D, 0x38, 0x04, 0x00,
      0x02, 0x00, 0xFF, 0x00, 0x02, 0x05, 0x04, 0x98, 0x14, 0x60, 0x52, 0x00, 0x3B};
  const auto behind = Image::pixelSizeOf(stray);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->width, 3 + 0x4654);
  EXPECT_EQ(behind->height, 0x5500 + 0x382D);
  EXPECT_FALSE(Image::decodeToFit(stray, 16, 16, int64_t{512} * 512));
  // A frame inside its screen changes nothing.
  const auto small = Image::pixelSizeOf(fileBytes("two_colors.gif"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 4);
  EXPECT_EQ(small->height, 2);
}

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Found by fuzzing (and seeds of the picture fuzz target): a 44-byte GIF
// whose screen claims 2562 x 17408 (over 400 MiB to decode) and a 26-byte BMP
// whose header-size field makes the loader reserve 4 GiB. Both are refused
// from their header bytes alone.
TEST(Image, TinyPicturesClaimingHugeSizesAreRefusedFromTheirHeaders) {
  const std::vector<uint8_t> gif = fileBytes("claims_2562x17408.gif");
  const std::vector<uint8_t> bmp = fileBytes("bmp_header_size_ffff0000.bmp");
  ASSERT_EQ(gif.size(), 44u);
  ASSERT_EQ(bmp.size(), 26u);
  const auto claimed = Image::pixelSizeOf(gif);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->width, 2562);
  EXPECT_EQ(claimed->height, 17408);
  EXPECT_FALSE(Image::decode(gif));
  EXPECT_FALSE(Image::pixelSizeOf(bmp)) << "a header size the format does not define";
  EXPECT_FALSE(Image::decode(bmp));
}

// A 4 x 2 24-bit BMP whose file header puts its pixels at `offset`; the
// pixel rows follow the headers after `gap` bytes, and `tail` bytes end it.
std::vector<uint8_t> bmpWithPixelsAt(uint32_t offset, size_t gap = 0, size_t tail = 0) {
  std::vector<uint8_t> out = {'B', 'M'};
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(static_cast<uint32_t>(54 + gap + 24 + tail));
  le32(0);
  le32(offset);
  le32(40);  // the info header: size, 4 x 2, one plane, 24 bits, uncompressed
  le32(4);
  le32(2);
  out.insert(out.end(), {1, 0, 24, 0});
  for (int i = 0; i < 6; ++i) le32(0);
  out.resize(out.size() + gap, 0);
  for (int i = 0; i < 8; ++i) out.insert(out.end(), {0x00, 0x00, 0xFF});  // red, as blue-green-red
  out.resize(out.size() + tail, 0x25);
  return out;
}

// Found by fuzzing the site icons: a 339-byte BMP whose pixels start 788 MB
// in made the loader reserve a buffer reaching them before reading a byte
// of them. A pixel offset beyond the bytes given is refused from the header;
// one inside them is read as the format says.
TEST(Image, ABmpWhosePixelsStartBeyondItsBytesIsRefused) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decodes;
  } rows[] = {
      {"pixels right after the headers", bmpWithPixelsAt(54), true},
      {"pixels after a gap", bmpWithPixelsAt(64, 10), true},
      {"pixels at 788529152 in 339 bytes", bmpWithPixelsAt(788529152, 0, 339 - 78), false},
      {"pixels near 4 GB", bmpWithPixelsAt(0xFFFFFF00u, 0, 339 - 78), false},
      {"pixels one byte past the end", bmpWithPixelsAt(79), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Image::pixelSizeOf(r.bytes).has_value(), r.decodes);
    const Image picture = Image::decode(r.bytes);
    EXPECT_EQ(static_cast<bool>(picture), r.decodes);
    EXPECT_EQ(static_cast<bool>(Image::decodeToFit(r.bytes, 16, 16, int64_t{512} * 512)), r.decodes);
    if (picture) {
      EXPECT_TRUE(nearInImage(picture.pixel(3, 1), Color::red(), 0.01));
    }
  }
}

TEST(Image, HeaderSizesAreReadWithoutDecoding) {
  struct Row {
    const char* file;
    int w, h;
  } rows[] = {{"two_colors.png", 8, 6}, {"two_colors.jpg", 16, 12}, {"two_colors.gif", 4, 2}};
  for (const Row& r : rows) {
    const auto size = Image::pixelSizeOf(fileBytes(r.file));
    ASSERT_TRUE(size) << r.file;
    EXPECT_EQ(size->width, r.w) << r.file;
    EXPECT_EQ(size->height, r.h) << r.file;
  }
  EXPECT_FALSE(Image::pixelSizeOf(bytesOf("not a picture")));
  EXPECT_FALSE(Image::pixelSizeOf(fromHex("89504e470d0a1a0a0000000d494844520000")));  // cut in IHDR
}

// A picture shown small is decoded at that size; its source must fit the
// caller's own cap.
TEST(Image, DecodingToFitScalesWhileDecodingUnderTheCallersCap) {
  const Image fitted = Image::decodeToFit(fileBytes("two_colors.jpg"), 8, 8, 1024);  // 16 x 12
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted.pixelWidth(), 8);
  EXPECT_EQ(fitted.pixelHeight(), 6);
  const Image small = Image::decodeToFit(fileBytes("two_colors.png"), 64, 64, 1024);  // 8 x 6: never up
  ASSERT_TRUE(small);
  EXPECT_EQ(small.pixelWidth(), 8);
  EXPECT_FALSE(Image::decodeToFit(fileBytes("two_colors.jpg"), 8, 8, 16 * 12 - 1));
  EXPECT_FALSE(Image::decodeToFit(fileBytes("two_colors.jpg"), 0, 8, 1024));
}

// A site icon file holds a 16 x 16 red and a 32 x 32 green bitmap and a
// 64 x 64 blue PNG: the entry nearest the size drawn is the one decoded.
TEST(Image, AnIconFileDecodesTheEntryNearestTheSizeDrawn) {
  const std::vector<uint8_t> ico = fileBytes("site_icon.ico");
  struct Row {
    int want;  // 0: decode() and its largest entry
    int side;
    Color colour;
  } rows[] = {{16, 16, Color::rgb(1, 0, 0)}, {12, 12, Color::rgb(1, 0, 0)}, {32, 32, Color::rgb(0, 1, 0)},
              {20, 20, Color::rgb(0, 1, 0)}, {40, 40, Color::rgb(0, 0, 1)}, {0, 64, Color::rgb(0, 0, 1)},
              {100, 64, Color::rgb(0, 0, 1)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    const Image icon = r.want ? Image::decodeToFit(ico, r.want, r.want, 512 * 512) : Image::decode(ico);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon.pixelWidth(), r.side);
    EXPECT_EQ(icon.pixelHeight(), r.side);
    EXPECT_TRUE(nearInImage(icon.pixel(r.side / 2, r.side / 2), r.colour));
  }
  // The PNG entry answers to the caller's cap like any PNG.
  EXPECT_FALSE(Image::decodeToFit(ico, 64, 64, 64 * 64 - 1));
}

TEST(Image, IconFilesWhoseDirectoryOrBitmapLieAreRefused) {
  const std::vector<uint8_t> ico = fileBytes("site_icon.ico");
  std::vector<uint8_t> cut(ico.begin(), ico.begin() + 20);  // inside the directory
  std::vector<uint8_t> outside = ico;
  outside[6 + 12] = 0xFF;  // the first entry's offset far past the end
  outside[6 + 13] = 0xFF;
  outside.resize(6 + 16);  // and the only entry left
  outside[4] = 1;
  std::vector<uint8_t> overrunning = ico;  // the first entry's size runs past the end
  overrunning[6 + 8] = 0xFF;
  overrunning[6 + 9] = 0xFF;
  overrunning[6 + 10] = 0xFF;
  overrunning[6 + 11] = 0x7F;
  std::vector<uint8_t> empty = {0, 0, 1, 0, 0, 0};
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"a 16 x 16 entry whose bitmap claims 4000 x 4000", fileBytes("icon_bitmap_claims_4000x4000.ico")},
      {"a directory cut short", cut},
      {"an entry outside the file", outside},
      {"an entry running past the end of the file", overrunning},
      {"no entries", empty},
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(Image::decode(r.bytes)) << r.what;
    EXPECT_FALSE(Image::decodeToFit(r.bytes, 16, 16, 512 * 512)) << r.what;
  }
}

// Found by fuzzing: a bitmap entry's colour count is what the icon loader
// reserves its colour table from (0x51515151 colours asked it for 1.1 GB),
// so an entry may claim no more colours than its kind can have, nor a table
// its bytes do not hold with its rows after it (the file's entries hold
// their rows and no table).
TEST(Image, AnIconEntryClaimingMoreColoursThanItsKindIsNotChosen) {
  const std::vector<uint8_t> ico = fileBytes("site_icon.ico");
  const struct {
    uint32_t colours;
    bool chosen;  // a bitmap entry is
  } rows[] = {{0, true}, {256, false}, {257, false}, {0x51515151, false}};
  for (const auto& r : rows) {
    std::vector<uint8_t> bytes = ico;
    const size_t count = bytes[4];
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = 6 + 16 * i;
      const size_t offset = bytes[entry + 12] | bytes[entry + 13] << 8 | bytes[entry + 14] << 16 | size_t{bytes[entry + 15]} << 24;
      for (int b = 0; b < 4; ++b) bytes[offset + 32 + b] = static_cast<uint8_t>(r.colours >> (8 * b));
    }
    // The file's PNG entry is all that is left when its bitmaps are not.
    const auto entry = detail::chooseIconEntry(bytes, 16, 16);
    EXPECT_EQ(entry && !entry->png, r.chosen) << r.colours << " colours";
  }
}

// The cap is read from the header: a picture just over it is refused, one at
// it decodes.
TEST(Image, PixelCapIsCheckedBeforeDecoding) {
  const int64_t previous = detail::setMaxDecodedPixels(16 * 12);
  EXPECT_TRUE(Image::decode(fileBytes("two_colors.jpg")));  // 16 x 12
  detail::setMaxDecodedPixels(16 * 12 - 1);
  EXPECT_FALSE(Image::decode(fileBytes("two_colors.jpg")));
  EXPECT_TRUE(Image::decode(fileBytes("two_colors.png")));  // 8 x 6
  detail::setMaxDecodedPixels(previous);
}

TEST(Image, PngRoundTripKeepsPixels) {
  Image img = Image::load(kImageData / "two_colors.png");
  Image back = Image::decode(img.encodePNG());
  ASSERT_TRUE(back);
  for (int y = 0; y < img.pixelHeight(); ++y)
    for (int x = 0; x < img.pixelWidth(); ++x) EXPECT_TRUE(nearInImage(img.pixel(x, y), back.pixel(x, y), 0.01));
}

TEST(Image, JpegEncodingKeepsColoursAndFollowsTheQuality) {
  // Left half red, right half half-transparent blue: JPEG has no alpha, so
  // the blue lands on white.
  std::vector<uint32_t> px(64 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) px[y * 64 + x] = x < 32 ? 0xffff0000u : 0x80000080u;
  Image img = Image::fromPixels(64, 32, px);
  std::vector<uint8_t> good = img.encodeJPEG(0.8);
  ASSERT_GE(good.size(), 3u);
  EXPECT_EQ(good[0], 0xFF);
  EXPECT_EQ(good[1], 0xD8);
  Image back = Image::decode(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.pixelWidth(), 64);
  EXPECT_TRUE(nearInImage(back.pixel(4, 4), Color::red(), 0.08));
  EXPECT_TRUE(nearInImage(back.pixel(60, 28), Color::rgb(0.5, 0.5, 1.0, 1.0), 0.08));
  EXPECT_LT(img.encodeJPEG(0.1).size(), good.size());
  EXPECT_TRUE(Image().encodeJPEG(0.8).empty());
}

TEST(Image, NamedImagesComeFromTheResourceFolder) {
  auto dir = fnd::Paths::tmp() / "resources";
  std::filesystem::create_directories(dir / "images");
  std::filesystem::copy_file(kImageData / "two_colors.png", dir / "images" / "dot.png",
                             std::filesystem::copy_options::overwrite_existing);
  fnd::Paths::setResources(dir);
  Image::clearNamedCache();
  Image a = Image::named("dot.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(Image::named("dot").data(), a.data());  // cached, extension optional
  EXPECT_FALSE(Image::named("nothing_here.png"));
  Image::clearNamedCache();
}

// A name without an extension (as std::filesystem sees one, in its last
// component) is looked up with ".png" added; the misses report the names
// as looked up.
TEST(Image, NamedImagesGetPngOnlyWithoutAnExtension) {
  fnd::Paths::setResources(fnd::Paths::tmp() / "no-resources-here");
  Image::clearNamedCache();
  Image::takeMissedNames();
  const char* names[] = {"plain", "shot.jpg", "x.", ".hidden", "..twice", ".", "..", "dir.d/plain",
                         "dir/.hidden", "dir/a.b.c", "dir/", "a/..", "spaced name.png"};
  std::vector<std::string> expected;
  for (const char* name : names) {
    EXPECT_FALSE(Image::named(name)) << name;
    expected.push_back(std::filesystem::path(name).has_extension() ? name : std::string(name) + ".png");
  }
  EXPECT_EQ(Image::takeMissedNames(), expected);
  Image::clearNamedCache();
}

TEST(Image, StretchableImagesStretchOnlyTheMiddle) {
  // 11x3: 5 red, 1 green, 5 blue columns.
  std::vector<uint32_t> px;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) px.push_back(x < 5 ? 0xffff0000u : x == 5 ? 0xff00ff00u : 0xff0000ffu);
  Image img = Image::fromPixels(11, 3, px).stretchable(5, 0);
  ImageContext ic({100, 3});
  ic.context().drawImage(img, Rect(0, 0, 100, 3));
  Image out = ic.makeImage();
  EXPECT_TRUE(nearInImage(out.pixel(2, 1), Color::red()));
  EXPECT_TRUE(nearInImage(out.pixel(4, 1), Color::red()));
  EXPECT_TRUE(nearInImage(out.pixel(50, 1), Color::green()));
  EXPECT_TRUE(nearInImage(out.pixel(95, 1), Color::blue()));
  EXPECT_TRUE(nearInImage(out.pixel(97, 1), Color::blue()));
}

// A surface cairo cannot make (here a side past the most it takes; short of
// memory alike) is no picture, wherever the size comes from.
TEST(Image, ASurfaceCairoCannotMakeIsNoPicture) {
  const int tooWide = 40000;
  EXPECT_FALSE(Image::fromPixels(tooWide, 1, std::vector<uint32_t>(tooWide, 0xffff0000u)));
  const Image small = Image::fromPixels(2, 2, std::vector<uint32_t>(4, 0xffff0000u));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small.scaledTo({double(tooWide), 1}));
}

TEST(Image, ScalesToFitKeepingAspect) {
  Image img = Image::load(kImageData / "two_colors.jpg");  // 16x12
  Image fit = img.scaledToFit({8, 8});
  EXPECT_EQ(fit.pixelWidth(), 8);
  EXPECT_EQ(fit.pixelHeight(), 6);
  EXPECT_EQ(img.scaledToFit({100, 100}).data(), img.data());  // never scaled up
  Image s = img.scaledTo({4, 3});
  EXPECT_TRUE(nearInImage(s.pixel(0, 1), Color::red(), 0.1));
  EXPECT_TRUE(nearInImage(s.pixel(3, 1), Color::blue(), 0.1));
}

// ---- A camera's JPEG is shown upright as its EXIF orientation says, in
// every decode of a picture: in the decoder program at its own size and
// fitted to a box, and in this process as the program's own pictures are.
// The reader of the orientation reads only what its segment holds.


using testing::exifSegment;
using testing::withSegment;

const std::vector<uint8_t> kStart{0xFF, 0xD8};
const std::vector<uint8_t> kScan{0xFF, 0xDA, 0x00, 0x02};
constexpr uint16_t kOrientation = testing::kExifOrientationTag, kShort = testing::kExifShort, kLong = 4;

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ExifOrientation, IsReadFromIfdZeroWithinItsSegmentBeforeTheFirstScan) {
  const std::vector<uint8_t> comment{0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
  const auto six = exifSegment(false, {{0x010F, 2, 0}, {kOrientation, kShort, 6}});
  // An entry counted but lying past the segment's end.
  auto cutShort = exifSegment(true, {{0x010F, 2, 0}, {kOrientation, kShort, 8}});
  cutShort.resize(cutShort.size() - 10);
  cutShort[3] = uint8_t(cutShort.size() - 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int orientation;
  };
  const Case cases[] = {
      {"little-endian, after a comment", join({kStart, comment, six, kScan}), 6},
      {"big-endian", join({kStart, exifSegment(true, {{kOrientation, kShort, 8}}), kScan}), 8},
      {"fill bytes before the marker", join({kStart, {0xFF, 0xFF}, six, kScan}), 6},
      {"none", join({kStart, comment, kScan}), 1},
      {"after the first scan", join({kStart, kScan, six}), 1},
      {"not a short", join({kStart, exifSegment(false, {{kOrientation, kLong, 6}}), kScan}), 1},
      {"out of range", join({kStart, exifSegment(false, {{kOrientation, kShort, 9}}), kScan}), 1},
      {"zero", join({kStart, exifSegment(false, {{kOrientation, kShort, 0}}), kScan}), 1},
      {"65,535 entries claimed, one held",
       join({kStart, exifSegment(false, {{kOrientation, kShort, 3}}, 65535), kScan}), 3},
      {"its entry past the segment's end", join({kStart, cutShort, kScan}), 1},
      {"the segment cut by the file's end", std::vector<uint8_t>(six.begin(), six.end() - 4), 1},
      {"not a JPEG", join({{0x89, 'P', 'N', 'G'}, six}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoder::jpegOrientation(c.bytes), c.orientation);
  }
}

// The picture as it is to be seen: 40 x 24, a red top left, green top
// right, blue bottom left and white bottom right.
constexpr int kWidth = 40, kHeight = 24;
uint32_t uprightAt(int x, int y) {
  const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
  if (!bottom) return right ? 0xff00ff00u : 0xffff0000u;
  return right ? 0xffffffffu : 0xff0000ffu;
}

// A camera's JPEG of the upright picture, stored turned or mirrored with
// the orientation that shows it upright again.
std::vector<uint8_t> cameraJpeg(int orientation) {
  return testing::cameraJpeg(orientation, kWidth, kHeight, uprightAt);
}

// Each quarter's middle shows its colour.
void expectUpright(const Image& picture, int width, int height) {
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture.pixelWidth(), width);
  ASSERT_EQ(picture.pixelHeight(), height);
  for (int qy : {0, 1}) {
    for (int qx : {0, 1}) {
      const int x = width / 4 + qx * width / 2, y = height / 4 + qy * height / 2;
      const uint32_t want = uprightAt(kWidth / 4 + qx * kWidth / 2, kHeight / 4 + qy * kHeight / 2);
      const Color got = picture.pixel(x, y);
      const Color expected = Color::rgb(((want >> 16) & 0xff) / 255.0, ((want >> 8) & 0xff) / 255.0, (want & 0xff) / 255.0);
      EXPECT_NEAR(got.r, expected.r, 0.15) << "at " << x << ", " << y;
      EXPECT_NEAR(got.g, expected.g, 0.15) << "at " << x << ", " << y;
      EXPECT_NEAR(got.b, expected.b, 0.15) << "at " << x << ", " << y;
    }
  }
}

TEST(ExifOrientation, EachOfTheEightIsShownUprightInEveryDecode) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::vector<uint8_t> jpeg = cameraJpeg(orientation);
    ASSERT_EQ(decoder::jpegOrientation(jpeg), orientation);
    {
      SCOPED_TRACE("in the decoder program, at its own size");
      expectUpright(Image::decode(jpeg), kWidth, kHeight);
    }
    {
      // A box narrower than it is high: a picture stored turned fits it
      // with its sides traded.
      SCOPED_TRACE("in the decoder program, fitted to 20 x 30");
      expectUpright(Image::decodeToFit(jpeg, 20, 30, INT64_MAX), 20, 12);
    }
    {
      SCOPED_TRACE("in this process, fitted to 20 x 30");
      auto pixels = decoder::decodePicture(jpeg, "jpeg", 20, 30, int64_t{1} << 20);
      ASSERT_TRUE(pixels);
      expectUpright(Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb)), 20, 12);
    }
  }
}

}  // namespace
}  // namespace ui
