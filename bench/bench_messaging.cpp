// The notification poll's reply handling: a 100-item reply parsed, sorted and
// dispatched to a delegate that does nothing, against parsing the same bytes
// alone. The login reply's buddy list: its contact dictionaries converted
// into the contact controller's presence batch (handed to no controller),
// against parsing the same reply.
#include <benchmark/benchmark.h>

#include <string>

#include "fnd/run_loop.h"
#include "messaging/km_notification_reply.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_conversions.h"
#include "ratio_reporter.h"

namespace {

using namespace messaging;

// A reply of n notifications of the kinds a busy poll brings, in shuffled
// sequence order.
std::string pollReply(int n) {
  std::string items;
  for (int i = 0; i < n; ++i) {
    int sequence = (i * 37) % n + 1;
    std::string seq = std::to_string(sequence);
    std::string buddy = "buddy" + std::to_string(i % 25);
    std::string item;
    switch (i % 5) {
      case 0:
        item = R"({"message":{"sequence":)" + seq + R"(,"sender":")" + buddy +
               R"(","network":"korvi","receiver":"ann","msg":"Are we still on for lunch today?","hash":"h)" + seq +
               R"(","timeStamp":1325376000,"msgContext":"ctx)" + seq + R"("}})";
        break;
      case 1:
        item = R"({"buddyStatus":{"sequence":)" + seq + R"(,"sender":")" + buddy +
               R"(","network":"korvi","presenceState":99,"customDNDStatus":1,"presenceMessage":"In a meeting"}})";
        break;
      case 2:
        item = R"({"logOff":{"sequence":)" + seq + R"(,"buddy":")" + buddy + R"(","network":"msn"}})";
        break;
      case 3:
        item = R"({"displayImagePrefs":{"sequence":)" + seq + R"(,"sender":")" + buddy +
               R"(","network":"korvi","avatarPreference":2,"checksum":"c)" + seq + R"(","avatarHash":"a1"}})";
        break;
      default:
        item =
            R"({"buddyInfo":{"sequence":)" + seq + R"(,"network":"korvi","contact":[{"sender":")" + buddy +
            R"(","presenceState":2,"presenceMessage":"busy","clientCapabilities":[{"clientCapability":"voice"}]}]}})";
        break;
    }
    items += (i ? "," : "") + item;
  }
  return R"({"@syncStatus":0,"@mpopState":0,"@stateTransfer":0,"responses":[)" + items + "]}";
}

// Answers every callback and does nothing with it.
class NullDelegate : public KMServiceDelegate {};

void BM_PollReplyParseAndDispatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes = pollReply(n);
  auto client = KMService::initWithCookies({});
  auto delegate = std::make_shared<NullDelegate>();
  client->setDelegate(delegate);
  for (auto _ : state) {
    KMServiceReply reply = KMService::objectForReturnedData(bytes);
    int64_t highest = processNotificationReply(*client, *reply.object.asDict());
    benchmark::DoNotOptimize(highest);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PollReplyParseOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes = pollReply(n);
  for (auto _ : state) {
    KMServiceReply reply = KMService::objectForReturnedData(bytes);
    benchmark::DoNotOptimize(reply.object);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_PollReplyParseAndDispatch)->Arg(100);
BENCHMARK(BM_PollReplyParseOnly)->Arg(100);

// A login reply with n buddies in a handful of groups, most with an
// address-book record, a presence and capabilities, as the service sends them.
std::string loginReply(int n) {
  std::string contacts;
  const char* groups[] = {"Friends", "Work", "Family", "Co workers", "School"};
  for (int i = 0; i < n; ++i) {
    std::string id = "buddy" + std::to_string(i);
    std::string contact = R"({"contact":{"id":")" + id + R"(","network":")" + (i % 10 == 9 ? "msn" : "korvi") +
                          R"(","authorized":1,"groups":[{"name":")" + groups[i % 5] + R"("}],)" +
                          R"("presence":{"presenceState":)" + std::to_string(i % 3 == 0 ? 0 : 2) +
                          R"(,"presenceMessage":")" + (i % 4 == 0 ? "At lunch" : "") + R"("},)" +
                          R"("clientCapabilities":[{"clientCapability":"buzz"},{"clientCapability":"fileXfer"}])";
    if (i % 2 == 0) {
      contact += R"(,"addressbook":{"id":")" + std::to_string(i) + R"(","firstname":"First)" + std::to_string(i) +
                 R"(","lastname":"Last","mobileno":"+1415555)" + std::to_string(1000 + i % 9000) +
                 R"(","email":")" + id + R"(@example.com","lastModified":1325376000})";
    }
    contacts += (i ? "," : "") + contact + "}}";
  }
  return R"({"sessionId":"S1","server":"127.0.0.1","contacts":[)" + contacts + "]}";
}

// The contact dictionaries the client hands the backend for that reply.
fnd::Array loginContacts(const std::string& bytes) {
  KMServiceReply reply = KMService::objectForReturnedData(bytes);
  fnd::Array contacts;
  for (const fnd::Value& record : *reply.object.asDict()->get("contacts").asArray()) {
    if (auto info = infoDictionaryForRawContactAccordingToContactInfoFlags(record, 6 | kKMContactInfoPresence))
      contacts.emplace_back(std::move(*info));
  }
  return contacts;
}

void BM_ContactListConvert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fnd::Array contacts = loginContacts(loginReply(n));
  for (auto _ : state) {
    model::VLPresenceBatch batch = presenceBatchForContacts(contacts);
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LoginReplyParseOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes = loginReply(n);
  for (auto _ : state) {
    KMServiceReply reply = KMService::objectForReturnedData(bytes);
    benchmark::DoNotOptimize(reply.object);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ContactListConvert)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginReplyParseOnly)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's thread serves as the main thread, so delegate calls run
  // inline as they do for the main-thread callers of the client.
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_PollReplyParseAndDispatch/100", "BM_PollReplyParseOnly/100", 2},
                               {"BM_ContactListConvert/5000", "BM_LoginReplyParseOnly/5000", 2}});
}
