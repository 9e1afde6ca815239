// A set of SIP extension headers passed between the signalling, call-session
// and session layers and the application: header names, each with a value
// that is a list of name=value parameters separated by "; " (or a bare
// value). One name may occur more than once.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kcl/types.h"

namespace kcl {

class korvi_extension_helper {
 public:
  korvi_extension_helper() = default;
  // Every entry of the C list, in list order (repeated names kept).
  explicit korvi_extension_helper(const tag_st_list& list);
  // Copies the headers; the copy has no exported list.
  korvi_extension_helper(const korvi_extension_helper& other) : headers_(other.headers_) {}
  korvi_extension_helper& operator=(const korvi_extension_helper& other);
  // Moves take the headers and the exported list with them: the entries
  // point into map nodes, which a move hands over without relocating.
  korvi_extension_helper(korvi_extension_helper&& other) noexcept = default;
  korvi_extension_helper& operator=(korvi_extension_helper&& other) noexcept = default;
  virtual ~korvi_extension_helper() = default;

  // Builds the set afresh from a C list.
  void import_list(const tag_st_list& list);
  // Points `list` at an entry array owned by the set (names in byte order),
  // valid until the next export, a change or the set's destruction. An empty
  // set gives count 0 and no entries.
  void export_list(tag_st_list& list);

  // The first header named `header`: its whole value for an empty `param`,
  // else the text after "param=" up to the next ';'. The parameter name must
  // start the value or follow a ';' (and blanks): "id" never matches inside
  // "conf-id". False, `value` untouched, when not found.
  bool get_param(std::string& value, std::string_view header, std::string_view param) const;
  // get_param read as a decimal integer (leading blanks skipped).
  bool get_int_param(std::string_view header, std::string_view param, int& value) const;

  // With a parameter name, "param=value" is appended after "; " to the first
  // header of that name (or becomes a new header); without one, the bare
  // value is added as a further header of that name. False, nothing changed,
  // for an empty header name.
  template <class T>
  bool set_param(const T& value, std::string_view header, std::string_view param) {
    return set_text(text_of(value), header, param);
  }
  // The same for a string the caller gives up: its text is moved in, not copied.
  bool set_param(std::string&& value, std::string_view header, std::string_view param) {
    return set_text(std::move(value), header, param);
  }

  // Parameter "conf-id" of "K-Conf-Info"; empty when absent.
  std::string get_conf_id() const;
  // "pstn" of "K-PSTN-Info" equals "yes" (any case); when absent, the same
  // for "pstn-handling"; else false.
  bool is_pstn() const;

  // Adds every entry of `other`, in its order, as further headers.
  korvi_extension_helper& append(const korvi_extension_helper& other);

  size_t size() const { return headers_.size(); }
  const std::multimap<std::string, std::string>& headers() const { return headers_; }

 private:
  template <class T>
  static std::string text_of(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(value));
    } else {
      std::ostringstream out;
      out << value;
      return out.str();
    }
  }
  bool set_text(std::string value, std::string_view header, std::string_view param);

  std::multimap<std::string, std::string> headers_;  // equal names keep their order
  std::vector<tag_st_pair> exported_;
};

}  // namespace kcl

using kcl::korvi_extension_helper;
