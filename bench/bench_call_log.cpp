// The call log's reply path: a ListMessages reply read, made into records and
// grouped into Recents rows, against a bare JSON parse of the same bytes; and
// the same path for 1,000 records against 100 (cost per record must stay flat).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "call_log/call_log_reply.h"
#include "calls/kmedia_call_record.h"
#include "calls/vl_call_history_controller.h"
#include "fnd/run_loop.h"
#include "nlohmann/json.hpp"
#include "ratio_reporter.h"

namespace {

std::string callLogReplyOf(int records) {
  static const char* const kTypes[] = {"INCOMING", "OUTGOING", "MISSED"};
  static const char* const kCalls[] = {"PC2PC", "PC2PSTN", "PC2PC"};
  std::string body = R"({"result":{"message":[)";
  for (int i = 0; i < records; ++i) {
    const std::string party = "buddy" + std::to_string(i % 25);
    const bool outgoing = i % 3 == 1;
    const std::string from = outgoing ? "ann" : party;
    const std::string to = outgoing ? party : "ann";
    if (i) body += ',';
    body += R"({"msgId":"m)" + std::to_string(i) + R"(","record":["4^$)" + from + "^$5^$" + to + "^$15^$" +
            std::to_string(1700000000 + i * 60) + "^$16002^$" + std::to_string(i % 600) + "^$16003^$" +
            kTypes[i % 3] + "^$16004^$" + kCalls[i % 7 == 0 ? 1 : 0] + "^$16005^$" + (i % 5 ? "A" : "AV") +
            R"("],"flags":{"isRead":1}})";
  }
  body += R"(]},"error":null})";
  return body;
}

void BM_CallLogReplyToRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes = callLogReplyOf(n);
  fnd::Observable<std::vector<calls::KMediaCallRecordPtr>> records;
  fnd::Observable<bool> loading{false};
  calls::VLCallHistorySource source;
  source.callRecords = &records;
  source.loadingCallRecords = &loading;
  source.deviceFeatures = [] { return 3; };
  auto history = calls::VLCallHistoryController::create(source);
  for (auto _ : state) {
    auto reply = calls::call_log::parseCallLogReply(bytes);
    std::vector<calls::KMediaCallRecordPtr> list = calls::call_log::callRecordsOf(reply);
    records.set(std::move(list));
    benchmark::DoNotOptimize(history->callRecords().data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CallLogJsonParseOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes = callLogReplyOf(n);
  for (auto _ : state) {
    auto document = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(document);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_CallLogReplyToRows)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallLogJsonParseOnly)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // Goals: the whole path within 3x of a bare parse; 1,000 records at most
  // 11x the time of 100, i.e. at most 1.1x the time per record.
  return bench::runWithRatios(argc, argv,
                              {{"BM_CallLogReplyToRows/100", "BM_CallLogJsonParseOnly/100", 3},
                               {"BM_CallLogReplyToRows/1000", "BM_CallLogReplyToRows/100", 1.1}});
}
