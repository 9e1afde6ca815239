// The per-user store's model, built once.
#include "base/mistrel_model.h"

namespace base::mistrel {

// Describes the two kinds of record in a user's store, capability records and add requests, with
// the type of each field. The first call builds the model and later calls share it; initialisation
// of a function's static is thread-safe, so simultaneous first calls still build it once.
std::shared_ptr<const objstore::Model> model() {
  using objstore::AttributeType;
  using objstore::Entity;
  static const std::shared_ptr<const objstore::Model> built = objstore::Model::make(
      "mistrel", {Entity(kIdentityFeatures, {{kIdentifier, AttributeType::String},
                                             {kClientCapabilities, AttributeType::Integer}}),
                  Entity(kAddRequest, {{kRemoteIdentity, AttributeType::String},
                                       {kLocalIdentity, AttributeType::String},
                                       {kTimestamp, AttributeType::Real},
                                       {kMessage, AttributeType::String},
                                       {kFirstName, AttributeType::String},
                                       {kLastName, AttributeType::String}})});
  return built;
}

}  // namespace base::mistrel
