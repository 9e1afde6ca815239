// Request bodies: nlohmann's ordered JSON written compactly.
#include "json_body.h"

namespace messaging {

// Converts values to ordered JSON recursively and writes them without added whitespace. An indent
// of -1 keeps the text on one line, and the replace handler puts U+FFFD where the default handler
// would throw on bad UTF-8.
std::string jsonText(const JsonBody& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

JsonBody jsonFromValue(const fnd::Value& value) {
  switch (value.kind()) {
    case fnd::Value::Kind::Bool:
      return *value.asBool();
    case fnd::Value::Kind::Integer:
      return *value.asInteger();
    case fnd::Value::Kind::Real:
      return *value.asReal();
    case fnd::Value::Kind::String:
      return *value.asString();
    case fnd::Value::Kind::List: {
      // Made an array explicitly, because a default JsonBody is null and an empty list would be
      // sent as null instead of [].
      JsonBody list = JsonBody::array();
      for (const fnd::Value& element : *value.asArray()) list.push_back(jsonFromValue(element));
      return list;
    }
    case fnd::Value::Kind::Dict: {
      JsonBody map = JsonBody::object();
      for (const auto& [key, element] : *value.asDict()) map[key] = jsonFromValue(element);
      return map;
    }
    default:
      return nullptr;
  }
}

}  // namespace messaging
