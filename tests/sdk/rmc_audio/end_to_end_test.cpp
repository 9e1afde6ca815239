// Two audio services back to back over UDP on 127.0.0.1: each output pin's
// callback sends its packets, a reader thread per side writes what arrives
// into the other side's input pins behind a compare-and-swap guard. The
// tone captured at A is measured on B's render device; muting A silences
// it; a DTMF digit sent at A reaches B's owner and tshark reads the event.
#include <gtest/gtest.h>

#include <cstdio>

#include "back_to_back.h"

namespace rmcatest {
namespace {

TEST_F(EndToEnd, ToneMuteDtmfAndReports) {
  run(1000);  // the jitter buffers settle
  const voxtest::ToneReading tone = heard_at_b(2000);
  EXPECT_GT(tone.toneToRestDb(), 20.0) << tone.toneDbfs << " / " << tone.restDbfs;
  EXPECT_GT(tone.toneDbfs, -30.0);

  rmc_audio_pin_set_mute(a_.h, a_.cap, true);
  run(500);
  const voxtest::ToneReading muted = heard_at_b(2000);
  EXPECT_LT(muted.toneDbfs, tone.toneDbfs - 40.0) << muted.toneDbfs;

  auto dir = kcltest::fresh_folder("e2e");
  voxtest::PcapWriter pcap((dir / "a.pcap").string());
  {
    std::lock_guard lock(a_.pcap_mutex);
    a_.pcap = &pcap;
  }
  rmc_audio_dtmf_info digit;
  digit.eventnr = 5;
  ASSERT_TRUE(rmc_audio_send_dtmf(a_.h, &digit));
  run(1000);
  {
    std::lock_guard lock(a_.pcap_mutex);
    a_.pcap = nullptr;
  }
  const auto dtmf = b_.owner.with(rmc_pin_event_dtmf);
  ASSERT_EQ(dtmf.size(), 1u);
  EXPECT_EQ(dtmf[0].value, 5);
  EXPECT_EQ(dtmf[0].pin, b_.rtp_in);

  // RTCP both ways: one remote report per RTCP packet read, and local
  // reports with a record (the requests without one never reach an owner).
  run(6000);
  rmc_audio_count_codecs(b_.h);
  rmc_audio_count_codecs(a_.h);
  EXPECT_GT(b_.rtcp_received.load(), 0);
  EXPECT_EQ(static_cast<int>(b_.owner.with(rmc_pin_event_remote_quality).size()), b_.rtcp_received.load());
  const auto local = a_.owner.with(rmc_pin_event_local_quality);
  ASSERT_FALSE(local.empty());
  for (const auto& r : local) {
    EXPECT_TRUE(r.hasData);
    EXPECT_EQ(r.pin, a_.out);
  }

  pcap.close();
  const std::string command = "tshark -r '" + (dir / "a.pcap").string() + "' -d udp.port==" +
                              std::to_string(b_.port) + ",rtp -d rtp.pt==101,rtpevent -Y rtpevent -T fields " +
                              "-e rtpevent.event_id -e rtpevent.end_of_event 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) text += buf;
  ::pclose(pipe);
  EXPECT_NE(text.find("5\t0"), std::string::npos) << text;
  EXPECT_NE(text.find("5\t1"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

// Packets the transport refuses (its send failed: the peer's port closed)
// take no sequence numbers through the output pin and the engine: those
// that went run without a gap, which a receiver would count as a loss.
TEST_F(EndToEnd, PacketsTheTransportRefusesTakeNoSequenceNumbers) {
  run(1000);
  a_.refusing = true;
  run(600);
  a_.refusing = false;
  run(1000);
  ASSERT_GT(a_.refused.load(), 20);
  std::lock_guard lock(a_.sequences_mutex);
  ASSERT_GT(a_.sequences.size(), 80u);
  std::string gaps;
  for (size_t i = 1; i < a_.sequences.size(); ++i)
    if (static_cast<uint16_t>(a_.sequences[i - 1] + 1) != a_.sequences[i])
      gaps += std::to_string(a_.sequences[i - 1]) + "->" + std::to_string(a_.sequences[i]) + " ";
  EXPECT_EQ(gaps, "") << a_.sequences.size() << " packets sent, " << a_.refused.load() << " refused";
}

}  // namespace
}  // namespace rmcatest
