// Small text helpers of the call layer: the duration text of a call, counted
// SDK texts made from and read into strings, and the login cookie header of
// the voice-account requests. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kcl/c_interface.h"

#include "fnd/http.h"
#include "fnd/value.h"

namespace calls {

// The duration text of a call: "mm:ss" below an hour, "h:mm:ss" from one
// hour on; fractions of a second are dropped and negative durations read
// as zero (0 -> "00:00", 65 -> "01:05", 3725 -> "1:02:05").
std::string stringForDuration(double seconds);

enum class KPODEncoding { UTF8, Latin1 };

// A counted text over bytes this object owns: pod() stays valid while the
// object lives and is not changed. A failed conversion is the empty text
// (length 0, null pointer).
class KPODString {
 public:
  KPODString() = default;
  // The text (UTF-8) in the encoding; characters Latin-1 cannot hold, or
  // malformed UTF-8, fail the conversion.
  KPODString(std::string_view utf8, KPODEncoding encoding);
  KPODString(const KPODString& o) : bytes_(o.bytes_), ok_(o.ok_) {}
  KPODString& operator=(const KPODString& o) {
    bytes_ = o.bytes_;
    ok_ = o.ok_;
    return *this;
  }

  tag_pod_string pod() const;
  bool converted() const { return ok_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool ok_ = false;
};

inline KPODString kPODStringUsingEncoding(std::string_view utf8, KPODEncoding encoding) {
  return KPODString(utf8, encoding);
}
inline KPODString kPODString(std::string_view utf8) { return KPODString(utf8, KPODEncoding::UTF8); }

// The UTF-8 text of exactly the counted bytes read in the encoding; a null
// pointer or length 0 is the empty text. Malformed UTF-8 gives nothing.
std::optional<std::string> stringWithKPODString(const tag_pod_string& pod,
                                                KPODEncoding encoding = KPODEncoding::UTF8);

// Makes the request carry the login cookies itself: it stops using the
// cookie store, and when the credentials hold both "kCookie" and "tCookie" as
// texts it gets the field "Cookie: K=<k>; T=<t>" (added after any others).
void configureKorviMediaCookiesFromDictionary(fnd::HttpRequest& request, const fnd::Dict& credentials);

}  // namespace calls
