// The nine sub-interface objects of one engine, each counting its own
// references (GetInterface/Release) on top of the engine's.
#pragma once

#include <memory>

namespace vox::core {

class Engine;

class SubApis {
 public:
  explicit SubApis(Engine& engine);
  ~SubApis();
  SubApis(const SubApis&) = delete;
  SubApis& operator=(const SubApis&) = delete;

  struct Impls;
  Impls& impls() { return *impls_; }

 private:
  std::unique_ptr<Impls> impls_;
};

}  // namespace vox::core
