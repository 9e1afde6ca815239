// libFuzzer entry: a stored link (from any received message) shown as a row
// of the insertion panel's links module, its site-icon address, and the link
// inserted into the input bar's text at any remembered cursor, in SMS or not.
#include <cstdint>
#include <string>

#include "chat/vl_chat_input_bar.h"
#include "chat/vl_keyboard_insert_modules.h"
#include "fnd/run_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fnd::RunLoop::registerMainThread();
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const bool sms = data[0] & 1;
  const size_t cursor = data[1] == 255 ? chat::VLKeyboardInsertion::kNotFound : data[1];
  const std::string input(reinterpret_cast<const char*>(data + 2), std::min<size_t>(size - 2, 2048));
  const size_t cut = input.find('\n');
  const std::string link = input.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  auto row = chat::VLKeyboardInsertModuleURLsTableCell::create("VLURLInsertionCell");
  row->setURL(model::Url::parse(link));
  (void)chat::VLKeyboardInsertModuleURLs::favIconURLForLink(link);

  auto bar = chat::VLChatInputBar::create({0, 0, 320, 64});
  bar->setActiveNetworks(chat::kVLChatNetworkKorvi | chat::kVLChatNetworkSMS);
  bar->setSelectedNetwork(sms ? chat::kVLChatNetworkSMS : chat::kVLChatNetworkKorvi);
  bar->setText(text);
  auto panel = chat::VLKeyboardInsertion::create({0, 0, 320, 216});
  panel->setTextInput(bar);
  panel->setSavedInsertLocation(cursor);
  panel->insertText(link);
  if (sms && bar->text().size() > static_cast<size_t>(chat::VLChatInputBar::kSMSLimit) &&
      bar->text() != text) {
    __builtin_trap();  // an insertion made past the SMS limit
  }
  return 0;
}
