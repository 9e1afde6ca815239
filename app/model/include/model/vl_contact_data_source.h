// A contact source: where contacts come from (device address book, messenger
// buddy list, SMS numbers, the contact store). The truth source ranks sources
// by their title; the import machinery asks them for identities and details.
#pragma once

#include <memory>
#include <string>

namespace model {

class VLContactDataSource {
 public:
  virtual ~VLContactDataSource() = default;
  // The source's name: the key of its import bookkeeping and of its rank.
  virtual std::string title() const = 0;
};

using VLContactDataSourcePtr = std::shared_ptr<VLContactDataSource>;

}  // namespace model
