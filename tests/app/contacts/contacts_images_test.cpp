// Each image the contact screens name is what its drawing makes.
#include <gtest/gtest.h>

#include "support/contacts_art.h"

namespace contacts {
namespace {

TEST(ContactsImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::contactsArt()); }

}  // namespace
}  // namespace contacts
