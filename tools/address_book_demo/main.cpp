// address-book-demo: writes a small device address book to the given path for
// local runs: a few people, one of whom shares the demo buddy bob's mobile
// number (so that the contact list shows them merged), one with an ICQ entry,
// and Rob Lee, who shares nothing with bob (a work e-mail and phone) and is
// the one to merge bob with by hand.
// An existing book at the path is kept as it is.
#include <cstdio>
#include <filesystem>

#include "ab/address_book.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: address-book-demo <book.json>\n");
    return 2;
  }
  const std::filesystem::path path = argv[1];
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return 0;
  ab::AddressBook book(path);
  auto person = [&](const char* first, const char* last, const char* label, const char* number) {
    ab::Person p;
    p.firstName = first;
    p.lastName = last;
    p.phones.add(label, number);
    return p;
  };
  book.addPerson(person("Robert", "Lee", ab::kLabelMobile, "4155550100"));
  ab::Person erin = person("Erin", "Ng", ab::kLabelHome, "+1 (415) 555-0142");
  erin.instantMessage.add(ab::kLabelHome, ab::InstantMessageAddress{ab::kServiceICQ, "555014"});
  book.addPerson(erin);
  book.addPerson(person("Frank", "Ortiz", ab::kLabelWork, "415 555 0177"));
  ab::Person rob = person("Rob", "Lee", ab::kLabelWork, "415 555 0166");
  rob.emails.add(ab::kLabelWork, "rob.lee@work.example");
  book.addPerson(rob);
  if (!book.save()) {
    std::fprintf(stderr, "address-book-demo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
