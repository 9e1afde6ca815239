// libFuzzer entry: the address book's file reader, over a file of this
// process's own; what it reads is written back and read again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ab/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("address-book-fuzz-" + std::to_string(::getpid()) + ".json");
  static const bool quiet = [] {
    ab::setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    ab::AddressBook book(file);
    for (const ab::Person& person : book.allPeople()) (void)book.recordType(person.recordID);
    if (book.save()) {
      ab::AddressBook again(file);
      if (again.personCount() != book.personCount() || again.isUnreadable()) __builtin_trap();
    }
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return 0;
}
