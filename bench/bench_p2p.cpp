// The connection engine's hot paths against their bare references: STUN
// encode and parse of a 100-byte binding answer against a copy of the same
// bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "p2p/stun_message.h"
#include "ratio_reporter.h"

namespace {

// A binding answer of exactly 100 bytes: header, four addresses and a
// 28-byte user name.
p2p::StunRecord answer100() {
  p2p::StunRecord r;
  r.msgType = p2p::kStunBindingResponse;
  for (int i = 0; i < 16; ++i) r.id[i] = static_cast<uint8_t>(i);
  auto addr = [](uint16_t port) { return p2p::StunAddressValue{0, 1, {port, 0x7F000001}}; };
  r.hasMappedAddress = true, r.mappedAddress = addr(1);
  r.hasSourceAddress = true, r.sourceAddress = addr(2);
  r.hasChangedAddress = true, r.changedAddress = addr(3);
  r.hasXorMappedAddress = true, r.xorMappedAddress = addr(4);
  r.hasUsername = true, r.username = p2p::makeStunText("0123456789abcdef0123456789ab");
  return r;
}

void BM_StunEncodeParse100(benchmark::State& state) {
  const p2p::StunRecord record = answer100();
  std::vector<uint8_t> buffer(2048);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      size_t n = p2p::encodeStunRecord(record, buffer.data(), buffer.size(), {});
      auto parsed = p2p::parseStunRecord(buffer.data(), n);
      benchmark::DoNotOptimize(parsed);
    }
  }
  if (p2p::encodeStunRecord(record, buffer.data(), buffer.size(), {}) != 100) state.SkipWithError("not 100 bytes");
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_CopyMessage100(benchmark::State& state) {
  std::vector<uint8_t> source(100, 7), target(2048);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

BENCHMARK(BM_StunEncodeParse100)->Arg(100);
BENCHMARK(BM_CopyMessage100)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv, {{"BM_StunEncodeParse100/100", "BM_CopyMessage100/100"}});
}
