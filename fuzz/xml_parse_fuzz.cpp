// libFuzzer entry: the XML document parser and a walk over what it builds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fnd::ErrorPtr error;
  auto doc = toolkit::XMLDocument::documentWithXMLString(
      std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (doc && doc->rootElement()) {
    (void)doc->rootElement()->XMLString();
    (void)doc->rootElement()->nodesForXPath("//*/string()");
  }
  return 0;
}
