// libFuzzer entry: the account-information document reader, and the account
// that takes what it read.
#include <cstdint>
#include <string_view>

#include "calls/kmedia_account.h"
#include "calls/kmedia_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)calls::readAccountInformation(text);
  static const auto account = calls::KMediaAccount::create();
  account->handleAccountInformationUpdateWithData(text);
  (void)account->balanceString();
  return 0;
}
