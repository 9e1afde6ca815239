// Conversations: the emoticon scan of a long message against a plain scan over
// a prebuilt hash set of the shortcuts (same walk, no image lookups).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_emoticons_parser.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "ratio_reporter.h"

namespace {

// 4,000 characters: 15 emoticons among many colons that start no shortcut.
std::string longMessage() {
  std::string text;
  for (int chunk = 0; text.size() < 4000; ++chunk) {
    if (chunk % 10 == 5 && chunk / 10 < 15) text += chunk % 20 == 5 ? " :-) " : " B-) ";
    text += "time: 10:45 note: see: ";
  }
  text.resize(4000);
  return text;
}

void BM_EmoticonRanges(benchmark::State& state) {
  messaging::VLEmoticonsParser parser(fnd::Paths::resources());
  const std::string text = longMessage();
  size_t found = parser.rangesForText(text).size();  // warms the element cache
  for (auto _ : state) {
    auto ranges = parser.rangesForText(text);
    benchmark::DoNotOptimize(ranges.data());
    found = ranges.size();
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmoticonRanges);

// The reference: the same walk over a hash set of the lower-cased shortcuts,
// collecting plain positions.
void BM_ShortcutHashScan(benchmark::State& state) {
  messaging::VLEmoticonsParser parser(fnd::Paths::resources());
  std::unordered_set<std::string> set;
  std::unordered_set<char> first;
  std::vector<size_t> lengths;
  for (std::string s : parser.shortcuts()) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lengths.empty() || lengths.back() != s.size()) lengths.push_back(s.size());
    first.insert(s[0]);
    set.insert(s);
  }
  std::string text = longMessage();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto _ : state) {
    std::vector<std::pair<size_t, size_t>> found;
    size_t covered = 0;
    for (size_t pos = 0; pos < text.size() && found.size() < 15; ++pos) {
      if (!first.contains(text[pos])) continue;
      for (size_t length : lengths) {
        if (pos + length > text.size() || pos < covered) continue;
        if (set.contains(text.substr(pos, length))) {
          found.emplace_back(pos, length);
          covered = pos + length;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortcutHashScan);

// One poll's worth of messages (100) spread over 500 conversations: each add
// walks every chat for the summary, and one summary is delivered per pass.
void BM_UnreadSummary(benchmark::State& state) {
  fnd::RunLoop::registerMainThread();
  const int chats = static_cast<int>(state.range(0));
  std::map<std::string, model::VLContactPtr> contacts;
  messaging::VLChatControllerSeams seams;  // no archive: the registry alone
  seams.contactWithIdentity = [&contacts](const model::VLIdentityPtr& identity) {
    auto& slot = contacts[identity->identifier()];
    if (!slot) {
      slot = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
      slot->setDetails(fnd::Dict{{model::vlci_otherIdentites, model::valueWithIdentities({identity})}});
    }
    return slot;
  };
  auto controller = messaging::VLChatController::create(seams);
  std::vector<model::VLIdentityPtr> buddies;
  for (int i = 0; i < chats; ++i) {
    buddies.push_back(model::VLIdentityKIM::identityWithIdentifier("buddy" + std::to_string(i)));
    controller->chatWithIdentity(buddies.back());
  }
  const auto me = model::VLIdentityKIM::identityWithIdentifier("ann");
  size_t deliveries = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle observer(center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr,
                                                          [&](const fnd::Notification&) { ++deliveries; }));
  size_t next = 0;
  for (auto _ : state) {
    for (int m = 0; m < 100; ++m) {
      const auto& from = buddies[(next++ * 7) % buddies.size()];
      controller->addInstantMessageForContactWithIdentity(
          model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("hello there", from, me, false), from);
    }
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  state.counters["deliveries_per_poll"] = static_cast<double>(deliveries) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_UnreadSummary)->Arg(500);

// One scan with an empty element cache: each emoticon met costs an index query.
void printColdFigure() {
  const std::string text = longMessage();
  messaging::VLEmoticonsParser parser(fnd::Paths::resources());
  const int runs = 50;
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    parser.clearEmoticonElementCache();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parser.rangesForText(text).size());
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("BM_EmoticonRanges cold cache (first scan after a clear): %.1f us per message\n", total / runs);
}

}  // namespace

int main(int argc, char** argv) {
  printColdFigure();
  return bench::runWithRatios(argc, argv, {{"BM_EmoticonRanges", "BM_ShortcutHashScan", 2.0}});
}
