// A party of the end-to-end tests made through the SDK's C interface alone:
// its service created with the client's creation record, and its challenge
// answered with the test account's cookies and crumb.
#pragma once

#include <cstdint>
#include <string>

#include "kmsdk/kmsdk.h"

namespace kmsdkc {

// A counted text over the string's bytes (valid while the string lives).
inline tag_pod_string text(const std::string& s) {
  return tag_pod_string{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : s.data()};
}

// kmsdk_create for `user` signed in as `identity` (the user with a resource,
// or the user alone), LAN, threaded, major version 1; the ring sounds from
// `sound_directory` (none: no folder).
inline tag_service_handle* create(const std::string& user, const std::string& identity,
                                  const std::string& sound_directory = {}) {
  const std::string version = "Messenger-1.0.7";
  kmsdk_create_info info{};
  info.user_name = text(user);
  info.user_identity = text(identity);
  info.login_name = text(user);
  info.sound_directory = text(sound_directory);
  info.client_version = text(version);
  info.connection_type = 3;
  info.threaded = 1;
  info.required_major = 1;
  return kmsdk_create(&info);
}

// kmsdk_challenge_reply with the account's cookies "K=v=1&n=<user>" and
// "T=z=t0", the crumb "c9f" and their header, kind 2.
inline void answer_challenge(tag_service_handle* handle, const std::string& user) {
  const std::string k = "v=1&n=" + user, t = "z=t0", crumb = "c9f", header = "K=" + k + "; T=" + t;
  const tag_pod_string kp = text(k), tp = text(t), cp = text(crumb), hp = text(header);
  kmsdk_challenge_reply(handle, &kp, &tp, &cp, &hp, 2);
}

}  // namespace kmsdkc
