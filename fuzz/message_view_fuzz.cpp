// libFuzzer entry: a received message with any text and attribute ranges,
// cut into parts, measured, and drawn in its envelope.
#include <cstdint>
#include <string>

#include "chat/vl_instant_message_envelope_view.h"
#include "chat/vl_instant_message_view.h"
#include "fnd/run_loop.h"
#include "model/vl_identity_im_networks.h"
#include "ui/renderer.h"

namespace {

// Attribute entries from the input: a kind byte and 16-bit location and length each.
fnd::Dict entryFrom(const uint8_t* p) {
  // Reads exactly five bytes at p, which the caller must have available. The 16-bit values are
  // little-endian and shifted by 8, so they run from -8 to 65527: bytes 3, 0 give -5, a range
  // starting before the text.
  fnd::Dict d;
  d.set(model::VLIMAttributeSourceLocation, static_cast<int64_t>(p[1] | (p[2] << 8)) - 8);
  d.set(model::VLIMAttributeSourceLength, static_cast<int64_t>(p[3] | (p[4] << 8)) - 8);
  switch (p[0] % 5) {
    case 0: d.set(model::VLIMAttributeURL, "http://www.example.com/"); break;
    case 1: d.set(model::VLIMAttributeHighlight, true); break;
    case 2: d.set(model::VLIMAttributeTitle, "<ding>"); break;
    case 3:
      d.set(model::VLIMAttributeImageURL, "file:///nonexistent.png");
      // Reuses the two location bytes as the picture's size, giving a width up to 255 and a height
      // up to 2295 (255 * 9).
      d.set(model::VLIMAttributeImageSize, fnd::Array{static_cast<double>(p[1]), static_cast<double>(p[2]) * 9.0});
      break;
    default: d.set(model::VLIMAttributeTitle, "other"); break;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fnd::RunLoop::registerMainThread();
    // Installed once for the process, this handler does nothing, so a reparse request ends here.
    chat::VLInstantMessageView::setReparse([](const model::VLInstantMessagePtr&) {});
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  // Capped by the whole five-byte entries present after the count byte. With size 12 and a first
  // byte of 9, two entries are read, used is 11 and one byte is left as text. This also keeps used
  // within size, so the subtraction below cannot wrap.
  const size_t entries = std::min<size_t>(data[0] % 16, (size - 1) / 5);
  std::vector<fnd::Dict> attributes;
  for (size_t i = 0; i < entries; ++i) attributes.push_back(entryFrom(data + 1 + i * 5));
  const size_t used = 1 + entries * 5;
  std::string text(reinterpret_cast<const char*>(data + used), std::min<size_t>(size - used, 4096));
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, bob, bob, false);
  // Set before the message is split, measured or drawn, so that those steps see the ranges.
  message->setAttributes(std::move(attributes));
  (void)chat::VLInstantMessageView::splitIntoDrawablePartsFromIM(*message);
  (void)chat::VLInstantMessageView::drawingHeightForInstantMessageInRect(message, {0, 0, 247, 35});
  // Declared before the envelope, which is given its address: locals are destroyed in reverse
  // order, so the cache outlives the envelope.
  chat::VLIdentityIconCache cache;
  cache.icons[bob] = ui::Image();
  auto envelope = chat::VLInstantMessageEnvelopeView::create({0, 0, 310, 0});
  envelope->setIconCache(&cache);
  envelope->setIdentity(bob);
  envelope->addInstantMessageAndScroll(message, false);
  (void)ui::Renderer::render(*envelope);
  return 0;
}
