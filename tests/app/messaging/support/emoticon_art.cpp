/*
 * Draws small emoticons pixel by pixel and encodes them as image files in memory. The GIF ones are
 * painted on a Canvas of palette indices, once with eyes open and once blinking, and encodeGIF
 * writes those indices out directly. The PNG ones use the same Canvas, but pngOf turns the indices
 * into ARGB pixels first. Both routes share kPalette and treat index 0 as transparent.
 */
#include "emoticon_art.h"

#include <cmath>
#include <functional>

#include "ui/image.h"

namespace messaging::testing {

namespace {

// The values are positions in kPalette, so the two must change together. They must also stay below
// 16, since encodeGIF keeps four bits of an index.
enum Colour : uint8_t { kClear = 0, kFace = 1, kEdge = 2, kDark = 3, kWhite = 4, kRed = 5, kBlue = 6, kPink = 7,
                        kPurple = 8, kGold = 9, kGrey = 10 };

const std::vector<uint32_t> kPalette = {0xFF00FF, 0xFFD23C, 0xB47814, 0x282828, 0xFFFFFF, 0xDC2828, 0x3C78DC,
                                        0xFF96AA, 0x8C3CB4, 0xFFB400, 0xD2D2DC, 0, 0, 0, 0, 0};

// One palette index per pixel, row by row. Drawing goes through set, which drops points outside,
// so shapes may overlap the border; later shapes cover earlier ones.
struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width * height), kClear) {}
  void set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y * w + x)] = c;
  }
  // A pixel belongs to the disc when its centre, half a pixel in from its corner, lies within r.
  void disc(double cx, double cy, double r, uint8_t c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) set(x, y, c);
  }
  // The band lies inside r, so a ring drawn with a disc's centre and radius outlines it without
  // widening it.
  void ring(double cx, double cy, double r, uint8_t c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= r && d > r - 1.2) set(x, y, c);
      }
  }
  // Both ends are included; nothing is drawn when x0 is past x1.
  void hline(int x0, int x1, int y, uint8_t c) {
    for (int x = x0; x <= x1; ++x) set(x, y, c);
  }
};

// Mouths and eyes of the faces.
enum class Mouth { Smile, Wide, Frown, Open, Flat, Evil };
enum class Eyes { Open, Closed, Wink, Shades, Glasses };

struct Face {
  uint8_t skin = kFace;
  Mouth mouth = Mouth::Smile;
  Eyes eyes = Eyes::Open;
  bool blush = false, tear = false, horns = false;
};

// Rows are fixed for an 18-pixel height; only the columns follow the width. With an even width the
// middle falls between two pixels, so a left offset of -n is mirrored by n - 1: at width 18 the
// eyes are at columns 6 and 11, which add up to 17 as mirrored columns do.
void drawFace(Canvas& c, const Face& f) {
  const double cx = c.w / 2.0, cy = 9.5;
  if (f.horns) {
    c.set(static_cast<int>(cx) - 6, 1, kRed), c.set(static_cast<int>(cx) - 5, 2, kRed);
    c.set(static_cast<int>(cx) + 5, 1, kRed), c.set(static_cast<int>(cx) + 4, 2, kRed);
  }
  // Skin comes before the edge and features, which would otherwise be covered. The horns survive
  // it: at width 18 the pixel (4, 2) is about 8.3 from the centre, outside the radius of 8.
  c.disc(cx, cy, 8, f.skin);
  c.ring(cx, cy, 8, kEdge);
  const int lx = static_cast<int>(cx) - 3, rx = static_cast<int>(cx) + 2;
  switch (f.eyes) {
    case Eyes::Open: c.set(lx, 7, kDark), c.set(lx, 8, kDark), c.set(rx, 7, kDark), c.set(rx, 8, kDark); break;
    case Eyes::Closed: c.hline(lx - 1, lx + 1, 8, kDark), c.hline(rx - 1, rx + 1, 8, kDark); break;
    case Eyes::Wink: c.set(lx, 7, kDark), c.set(lx, 8, kDark), c.hline(rx - 1, rx + 1, 8, kDark); break;
    case Eyes::Shades: c.hline(lx - 2, rx + 2, 7, kDark), c.hline(lx - 1, lx + 1, 8, kDark), c.hline(rx - 1, rx + 1, 8, kDark); break;
    case Eyes::Glasses:
      c.ring(lx + 0.5, 8, 2.2, kDark), c.ring(rx + 0.5, 8, 2.2, kDark), c.set(lx, 8, kBlue), c.set(rx, 8, kBlue);
      break;
  }
  const int mx = static_cast<int>(cx);
  switch (f.mouth) {
    case Mouth::Smile: c.hline(mx - 3, mx + 2, 13, kDark), c.set(mx - 4, 12, kDark), c.set(mx + 3, 12, kDark); break;
    case Mouth::Wide:
      c.hline(mx - 4, mx + 3, 12, kDark), c.hline(mx - 3, mx + 2, 13, kWhite), c.hline(mx - 2, mx + 1, 14, kDark);
      break;
    case Mouth::Frown: c.hline(mx - 3, mx + 2, 12, kDark), c.set(mx - 4, 13, kDark), c.set(mx + 3, 13, kDark); break;
    case Mouth::Open: c.disc(mx, 13, 2.2, kDark), c.hline(mx - 1, mx, 14, kRed); break;
    case Mouth::Flat: c.hline(mx - 3, mx + 2, 13, kDark); break;
    case Mouth::Evil: c.hline(mx - 3, mx + 2, 13, kDark), c.set(mx - 4, 12, kDark), c.set(mx + 3, 12, kDark), c.set(mx, 14, kWhite); break;
  }
  if (f.blush) c.hline(lx - 2, lx, 11, kPink), c.hline(rx, rx + 2, 11, kPink);
  if (f.tear) c.set(lx, 10, kBlue), c.set(lx, 11, kBlue), c.set(rx, 10, kBlue), c.set(rx, 11, kBlue);
}

void drawGhost(Canvas& c, bool blink) {
  c.disc(c.w / 2.0, 8, 6.5, kGrey);
  for (int y = 8; y < 17; ++y) c.hline(c.w / 2 - 6, c.w / 2 + 5, y, kGrey);
  // Clearing every third pixel of the lowest row gives a ragged hem: columns 3, 6, 9 and 12 at
  // width 18.
  for (int x = c.w / 2 - 6; x <= c.w / 2 + 5; x += 3) c.set(x, 16, kClear);
  if (blink) c.hline(c.w / 2 - 4, c.w / 2 - 2, 7, kDark), c.hline(c.w / 2 + 1, c.w / 2 + 3, 7, kDark);
  else c.disc(c.w / 2.0 - 2.5, 7.5, 1.3, kDark), c.disc(c.w / 2.0 + 2.5, 7.5, 1.3, kDark);
}

// When still is set, emoticonArt also makes a one-frame file with "0" before the name.
struct GifEmoticon {
  std::string fname;
  int width;
  std::function<void(Canvas&, bool blink)> draw;
  bool still = true;
};

std::vector<GifEmoticon> gifSet() {
  // The blink frame is the same face with only its eyes exchanged. Faces whose blinkEyes equal
  // their own eyes, such as the one in shades, therefore show no change.
  auto face = [](Face f, Eyes blinkEyes = Eyes::Closed) {
    return [f, blinkEyes](Canvas& c, bool blink) {
      Face g = f;
      if (blink) g.eyes = blinkEyes;
      drawFace(c, g);
    };
  };
  return {
      {"smile", 18, face({})},
      {"laugh", 20, face({kFace, Mouth::Wide, Eyes::Closed}, Eyes::Closed)},
      {"sad", 18, face({kFace, Mouth::Frown})},
      {"wink", 18, face({kFace, Mouth::Smile, Eyes::Wink}, Eyes::Closed)},
      {"grin", 18, face({kFace, Mouth::Wide})},
      {"cool", 18, face({kFace, Mouth::Smile, Eyes::Shades}, Eyes::Shades)},
      {"blush", 18, face({kFace, Mouth::Smile, Eyes::Closed, true}, Eyes::Closed)},
      {"tears", 18, face({kFace, Mouth::Frown, Eyes::Closed, false, true}, Eyes::Closed)},
      {"devil", 18, face({kPurple, Mouth::Evil, Eyes::Open, false, false, true})},
      {"nerd", 18, face({kFace, Mouth::Open, Eyes::Glasses}, Eyes::Glasses)},
      // No still image: its shortcut finds no range.
      {"ghost", 18, [](Canvas& c, bool blink) { drawGhost(c, blink); }, false},
  };
}

// Clear pixels become zero in all four channels; the others get full alpha over their palette
// colour.
std::vector<uint8_t> pngOf(int size, const std::function<void(Canvas&)>& draw) {
  Canvas c(size, size);
  draw(c);
  std::vector<uint32_t> argb;
  for (uint8_t i : c.px) argb.push_back(i == kClear ? 0u : (0xFF000000u | kPalette[i]));
  return ui::Image::fromPixels(size, size, std::move(argb)).encodePNG();
}

// Laid out on a 64-unit grid and scaled by s. Below the two lobes, the half-width starts at 30 on
// row 26 and shrinks by 0.95 a row, so at size 64 the tip ends on row 57.
void heart(Canvas& c) {
  const double s = c.w / 64.0;
  c.disc(22 * s, 24 * s, 13 * s, kRed), c.disc(42 * s, 24 * s, 13 * s, kRed);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const double dy = y - 26 * s, dx = std::fabs(x + 0.5 - 32 * s);
      if (dy >= 0 && dx <= 30 * s - dy * 0.95) c.set(x, y, kRed);
    }
  c.disc(18 * s, 20 * s, 4 * s, kPink);
}

void star(Canvas& c) {
  const double cx = c.w / 2.0, cy = c.h / 2.0 + 2, ro = c.w * 0.46, ri = ro * 0.45;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // The angle is measured from straight up, so one point of the star faces upward.
      const double a = std::atan2(dx, -dy), r = std::hypot(dx, dy);
      const double seg = 2 * M_PI / 5;
      // t is 0 along a point and 1 midway between two points; adding a full turn keeps fmod's
      // argument positive. The outline shrinks evenly from ro to ri with t: at size 64 from about
      // 29.4 to 13.2, and 21.3 at 18 degrees off a point.
      const double t = std::fabs(std::fmod(a + 2 * M_PI + seg / 2, seg) - seg / 2) / (seg / 2);
      if (r <= ri + (ro - ri) * (1 - t)) c.set(x, y, kGold);
    }
}

// Packs codes lowest bit first, as GIF's LZW expects, leaving fewer than 8 bits in acc between
// calls. Code 16 then code 1, both 5 wide, make 16 + (1 << 5) = 48: byte 0x30 goes out and 2 bits
// wait. A code must fit its width, or it spoils the next one.
void putBits(std::vector<uint8_t>& out, uint32_t& acc, int& nbits, uint32_t code, int width) {
  acc |= code << nbits;
  nbits += width;
  while (nbits >= 8) {
    out.push_back(static_cast<uint8_t>(acc & 0xFF));
    acc >>= 8;
    nbits -= 8;
  }
}

// Low byte first, as GIF stores its numbers; bits above the sixteenth are lost.
void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

// Each frame must hold width * height indices; this is not checked. A palette shorter than 16 is
// filled up with black, and entries past 16 are ignored.
std::vector<uint8_t> encodeGIF(int width, int height, const std::vector<std::vector<uint8_t>>& frames,
                               const std::vector<uint32_t>& paletteRGB, int delay) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, width), put16(out, height);
  out.push_back(0xF3), out.push_back(0), out.push_back(0);  // 16-colour global table
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t rgb = i < paletteRGB.size() ? paletteRGB[i] : 0;
    out.push_back(static_cast<uint8_t>(rgb >> 16)), out.push_back(static_cast<uint8_t>(rgb >> 8)),
        out.push_back(static_cast<uint8_t>(rgb));
  }
  if (frames.size() > 1) {
    // The two zero bytes after the 1 are the repeat count, where 0 means forever.
    const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    out.insert(out.end(), std::begin(loop), std::end(loop));
  }
  for (const std::vector<uint8_t>& frame : frames) {
    // Graphic control: restore to background, colour 0 transparent.
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x09});
    put16(out, frames.size() > 1 ? delay : 0);
    out.insert(out.end(), {0x00, 0x00});
    out.push_back(0x2C), put16(out, 0), put16(out, 0), put16(out, width), put16(out, height), out.push_back(0);
    // LZW without compression: 5-bit codes, a clear code before the table
    // would grow to 6 bits.
    out.push_back(4);
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int nbits = 0;
    const uint32_t clear = 16, end = 17;
    int sinceClear = 0;
    putBits(data, acc, nbits, clear, 5);
    for (uint8_t index : frame) {
      // Codes 16 and 17 are taken, so a decoder's new entries start at 18. Twelve indices after a
      // clear add eleven entries, up to 28, well short of the 32 at which codes would widen.
      if (sinceClear == 12) {
        putBits(data, acc, nbits, clear, 5);
        sinceClear = 0;
      }
      // The mask keeps an index from being read as the clear or end code.
      putBits(data, acc, nbits, index & 0x0F, 5);
      ++sinceClear;
    }
    putBits(data, acc, nbits, end, 5);
    // The last byte is filled up with zero bits.
    if (nbits > 0) data.push_back(static_cast<uint8_t>(acc & 0xFF));
    // GIF data travels in blocks of at most 255 bytes, each led by its length, and a zero length
    // ends them. An 18 x 18 frame takes 352 codes, or 220 bytes: one block.
    for (size_t i = 0; i < data.size(); i += 255) {
      const size_t n = std::min<size_t>(255, data.size() - i);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

std::vector<EmoticonFile> emoticonArt() {
  std::vector<EmoticonFile> files;
  for (const GifEmoticon& e : gifSet()) {
    Canvas open(e.width, 18), blink(e.width, 18);
    e.draw(open, false);
    e.draw(blink, true);
    // The open frame appears twice, so at 0.6 seconds a frame the eyes stay open for 1.2 seconds
    // and blink for 0.6.
    files.push_back({e.fname + ".gif", encodeGIF(e.width, 18, {open.px, open.px, blink.px}, kPalette, 60), e.width, 18});
    if (e.still) files.push_back({"0" + e.fname + ".gif", encodeGIF(e.width, 18, {open.px}, kPalette, 0), e.width, 18});
  }
  files.push_back({"heart.png", pngOf(64, heart), 64, 64});
  files.push_back({"star.png", pngOf(64, star), 64, 64});
  return files;
}

}  // namespace messaging::testing
