// What a local double records and how tests steer it: every request received,
// replies scripted for the next N matching requests, and delays before
// answering that end early when the double shuts down. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace doubles {

template <class Request, class Reply>
class RequestScript {
 public:
  // An empty method or path matches any.
  void script(std::string method, std::string path, Reply reply, int times) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(Rule{std::move(method), std::move(path), times, std::move(reply), {}});
  }

  void delay(std::string method, std::string path, std::chrono::milliseconds delay, int times) {
    std::lock_guard lock(mutex_);
    delays_.push_back(Rule{std::move(method), std::move(path), times, {}, delay});
  }

  // Records a request (called on the server's thread), waits out a matching
  // delay and answers the scripted reply, if one matches.
  std::optional<Reply> arrive(const Request& seen, const std::string& method, const std::string& path) {
    std::optional<Rule> delayed, scripted;
    {
      std::lock_guard lock(mutex_);
      record_.push_back(seen);
      delayed = take(delays_, method, path);
      scripted = take(scripts_, method, path);
    }
    changed_.notify_all();
    if (delayed) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, delayed->delay, [this] { return stopping_; });
    }
    if (scripted) return scripted->reply;
    return std::nullopt;
  }

  // Ends running delays at once; later ones do not wait either.
  void shutDown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

  size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return record_.size();
  }

  // Waits until at least n requests were received; false when limit passed first.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return record_.size() >= n; });
  }

  void clearRequests() {
    std::lock_guard lock(mutex_);
    record_.clear();
  }

 private:
  struct Rule {
    std::string method;
    std::string path;
    int remaining = 0;
    Reply reply{};
    std::chrono::milliseconds delay{};
  };

  // Takes one use of the first matching rule.
  static std::optional<Rule> take(std::deque<Rule>& rules, const std::string& method, const std::string& path) {
    for (Rule& rule : rules) {
      if (rule.remaining <= 0) continue;
      if (!rule.method.empty() && rule.method != method) continue;
      if (!rule.path.empty() && rule.path != path) continue;
      --rule.remaining;
      return rule;
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> record_;
  std::deque<Rule> scripts_;
  std::deque<Rule> delays_;
  bool stopping_ = false;
};

}  // namespace doubles
