// A device address book on a file of the test's own, and the connector that
// reads it: the book is written through the address book's writer and the
// connector opens the file afresh each time, as on the device.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "fnd/paths.h"
#include "model/vl_connector_apple_ab.h"

namespace model::testing {

class AddressBookFile {
 public:
  AddressBookFile() {
    static int counter = 0;
    path_ = fnd::Paths::home() / ("book-" + std::to_string(++counter) + ".json");
    book_ = std::make_shared<ab::AddressBook>(path_);
    auto path = path_;
    VLConnectorAppleAB::setSeams({[path] { return ab::AddressBook::openAt(path); }, [] { return 0L; },
                                  [] { return 0; }, {}});
  }
  ~AddressBookFile() {
    VLConnectorAppleAB::setSeams({});
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  ab::AddressBook& book() { return *book_; }
  void save() { book_->save(); }

  static ab::Person person(const std::string& first, const std::string& last,
                           const std::vector<std::pair<std::string, std::string>>& phones = {},
                           const std::vector<ab::InstantMessageAddress>& im = {}) {
    ab::Person p;
    p.firstName = first;
    p.lastName = last;
    for (const auto& [label, number] : phones) p.phones.add(label, number);
    for (const auto& address : im) p.instantMessage.add(ab::kLabelHome, address);
    return p;
  }
  // Adds and saves; returns the record id.
  ab::RecordID add(ab::Person p) {
    ab::RecordID id = book_->addPerson(std::move(p));
    save();
    return id;
  }

 private:
  std::filesystem::path path_;
  std::shared_ptr<ab::AddressBook> book_;
};

}  // namespace model::testing
