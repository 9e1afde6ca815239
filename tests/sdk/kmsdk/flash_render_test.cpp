// The Flash renderer's server with real clients: curl for the page, a raw
// client for the policy file, and a Python client for the picture stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "fnd/paths.h"
#include "kmsdk/flash_render.h"
#include "log_capture.h"
#include "fake_video_devices.h"
#include "messenger_build_paths.h"
#include "rmc_video/rmc_video.h"

namespace {

// Runs the command through the shell and collects its output by length, so zero bytes survive. The
// result is empty if the command could not be started.
std::string run_client(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A client that sends `request` and prints, in hex, up to `bytes` bytes it reads.
std::string python_client(uint16_t port, const std::string& request, int bytes) {
  // The request travels as hex digits, so that line breaks or quotes in it need no escaping in the
  // shell or in Python. The script itself uses single quotes because the shell command wraps it in
  // double ones. It stops reading at the wanted length or when the server closes, whichever comes
  // first.
  const std::string script =
      "import socket,sys\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "),timeout=20)\n"
      "s.sendall(bytes.fromhex('" + [&] {
        std::string hex;
        // Two hex digits and the terminating zero.
        char b[3];
        for (unsigned char c : request) {
          std::snprintf(b, sizeof b, "%02x", c);
          hex += b;
        }
        return hex;
      }() + "'))\n"
      "d=b''\n"
      "while len(d)<" + std::to_string(bytes) + ":\n"
      "  c=s.recv(4096)\n"
      "  if not c: break\n"
      "  d+=c\n"
      "print(d[:" + std::to_string(bytes) + "].hex())\n";
  // Error output is merged in, so a Python failure shows up in the compared text. The time limit
  // keeps a stuck client from blocking the test.
  return run_client("timeout 30 python3 -c \"" + script + "\" 2>&1");
}

// Holds the video service, one synthetic camera and the renderer settings. A test makes its
// renderer as a local object, so the renderer is gone before TearDown stops and destroys the
// service it was built on.
class FlashRender : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
    fnd::Paths::setResources(std::filesystem::path(MESSENGER_SOURCE_DIR) / "resources");
    rmc_video_create_info info;
    service_ = rmc_video_create(&info);
    ASSERT_NE(service_, nullptr);
    rmc_video_start(service_);
    desc_.format = 1;
    // With port 0 here, tests have to ask the renderer for the port it really got.
    desc_.port = 0;
    desc_.movie_path = (std::filesystem::path(MESSENGER_SOURCE_DIR) / "resources/video/renderer.html").string();
    desc_.policy_path = (std::filesystem::path(MESSENGER_SOURCE_DIR) / "resources/video/crossdomain.xml").string();
    desc_.cookie = "cookie-123";
  }
  void TearDown() override {
    rmc_video_stop(service_);
    rmc_video_destroy(service_);
    fnd::Paths::setResources({});
  }
  // The port is already known before start(); starting the server is left to the test.
  std::unique_ptr<rmc::video::flash_render> make() {
    auto r = std::make_unique<rmc::video::flash_render>(service_, [](int, void*) {}, desc_, false);
    EXPECT_NE(r->port(), 0);
    return r;
  }
  // Feeds pictures until the client has what it wants.
  std::string stream_to(rmc::video::flash_render& r, std::future<std::string>& client, std::vector<uint8_t> picture,
                        unsigned w, unsigned h) {
    // The size is given before the first picture, as the stream opens with the width and height
    // words.
    rmc::video::flash_render::on_frame_size(w, h, 0, &r);
    while (client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      // new_frame takes a writable buffer, so each round hands over a fresh copy and the original
      // picture stays unchanged.
      std::vector<uint8_t> copy = picture;
      rmc::video::flash_render::new_frame(copy.data(), static_cast<int>(copy.size()), &r);
    }
    return client.get();
  }

  kcltest::LogCapture log_{1};
  fakes::FakeVideoDevices cameras_;
  tag_service_handle* service_ = nullptr;
  kmsdk::flash_render_desc desc_;
};

TEST_F(FlashRender, PageWithItsHeadersPolicyBytesOnly) {
  auto r = make();
  r->start();
  const std::string port = std::to_string(r->port());
  const std::string page = read_whole(std::filesystem::path(MESSENGER_SOURCE_DIR) / "resources/video/renderer.html");
  const std::string got = run_client("curl -s -i --max-time 20 http://127.0.0.1:" + port + "/renderer.html");
  EXPECT_EQ(got, rmc::video::flash_render::http_header(page.size(), "text/html") + page);
  // The check above builds its expectation with the renderer's own http_header, so this one spells
  // the header out to catch a change in that function.
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\nServer: Apache/2.2.4 (Win32) mod_ssl/2.2.4 OpenSSL/0.9.8d PHP/5.2.1\r\n"
                     "ETag: \"7afa0-63c-e1605c85\"\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nKeep-Alive: timeout=300, max=3600\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"),
            std::string::npos);

  const std::string policy = read_whole(desc_.policy_path);
  // printf adds the zero byte that ends the request. socat waits up to ten seconds for the answer
  // after its input ends, and od with tr turns the reply into one unbroken hex string.
  const std::string hex = run_client("printf '<policy-file-request/>\\0' | timeout 20 socat -t 10 - TCP:127.0.0.1:" + port +
                                     " | od -An -tx1 -v | tr -d ' \\n'");
  std::string expected;
  char b[3];
  for (unsigned char c : policy) {
    std::snprintf(b, sizeof b, "%02x", c);
    expected += b;
  }
  EXPECT_EQ(hex, expected) << "the policy bytes and nothing else";
  r->stop();
}

TEST_F(FlashRender, PictureStreamWithItsOwnSizeWordSwapped) {
  auto r = make();
  r->start();
  // Runs beside the test because it blocks until pictures arrive. The 24 bytes are two size words
  // of four bytes and a 2 by 2 picture with four bytes per pixel: 8 + 16.
  auto client = std::async(std::launch::async, [&] { return python_client(r->port(), desc_.cookie, 24); });
  std::vector<uint8_t> picture(16);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i + 1);
  // Width and height come first with the high byte leading; then every group of four picture bytes
  // is reversed, so 01 02 03 04 arrives as 04 03 02 01.
  EXPECT_EQ(stream_to(*r, client, picture, 2, 2), "00000002000000020403020108070605"
                                                  "0c0b0a09100f0e0d\n");
  r->stop();
}

TEST_F(FlashRender, WrongCookieAndALeavingClientHarmNothing) {
  auto r = make();
  r->start();
  // One extra line break makes the cookie invalid. The server sends nothing, so the client prints
  // only its own line end.
  EXPECT_EQ(python_client(r->port(), desc_.cookie + "\n", 1), "\n");
  EXPECT_TRUE(log_.contains("Invalid cookie in=cookie-123\n act=cookie-123"));

  // A client that leaves after the first size word; the next one is served.
  auto leaving = std::async(std::launch::async, [&] { return python_client(r->port(), desc_.cookie, 4); });
  // At 1,228,800 bytes, one picture is far more than the four bytes the client reads before it
  // leaves.
  const std::vector<uint8_t> big(640 * 480 * 4, 7);
  // The width of 640 is hex 280.
  EXPECT_EQ(stream_to(*r, leaving, big, 640, 480), "00000280\n");
  auto next = std::async(std::launch::async, [&] { return python_client(r->port(), desc_.cookie, 12); });
  // Two size words of 1, then the single pixel reversed: 12 bytes in all.
  EXPECT_EQ(stream_to(*r, next, {1, 2, 3, 4}, 1, 1), "000000010000000104030201\n");
  r->stop();
}

TEST_F(FlashRender, StopEndsTheServerWithOrWithoutAClient) {
  {
    auto idle = make();
    idle->start();
    idle->stop();  // returns with nobody connected
  }
  auto r = make();
  r->start();
  // Asks for 2^30 bytes, so that the client does not leave of its own accord while stop() is being
  // tested.
  auto client = std::async(std::launch::async, [&] { return python_client(r->port(), desc_.cookie, 1 << 30); });
  rmc::video::flash_render::on_frame_size(1, 1, 0, r.get());
  // Pictures are fed until the log shows the server streaming; stopping earlier might meet no
  // connected client.
  uint8_t px[4] = {1, 2, 3, 4};
  while (!log_.contains("Waiting for streaming to end")) rmc::video::flash_render::new_frame(px, 4, r.get());
  r->stop();  // with a client streaming
  EXPECT_FALSE(client.get().empty());
  EXPECT_TRUE(log_.contains("server thread stopped"));
}

TEST(FlashRenderWords, SwapKeepsATrailingPartialGroupInPlaceOrCopied) {
  struct row {
    std::vector<uint8_t> in, out;
  };
  // Lengths below, at and above multiples of four. Only full groups are reversed: with six bytes,
  // 1 2 3 4 turns into 4 3 2 1, while 5 and 6 stay in order.
  const row rows[] = {
      {{}, {}},
      {{7, 8, 9}, {7, 8, 9}},
      {{1, 2, 3, 4}, {4, 3, 2, 1}},
      {{1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 5, 6}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 3, 2, 1, 8, 7, 6, 5, 9}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 13}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> in_place = r.in;
    // Source and target are the same buffer here, so a group must be read before it is
    // overwritten.
    rmc::video::flash_render::copy_swapped(in_place.data(), in_place.data(), in_place.size());
    EXPECT_EQ(in_place, r.out) << "in place, " << r.in.size() << " bytes";
    // The filler 0xEE occurs in no row, so a byte that was never written would stand out, the
    // trailing ones included.
    std::vector<uint8_t> copied(r.in.size(), 0xEE);
    rmc::video::flash_render::copy_swapped(r.in.data(), copied.data(), r.in.size());
    EXPECT_EQ(copied, r.out) << "copied, " << r.in.size() << " bytes";
  }
}

}  // namespace

namespace {

TEST(FlashRequests, FirstMatchWins) {
  using rmc::video::flash_request;
  struct row {
    std::string chunk;
    flash_request kind;
  };
  // The order of the tests matters: the second row names both the movie and renderer.html and
  // counts as the movie. The cookie must match exactly, so a line break after it is invalid, yet
  // the comparison ends at a zero byte and ignores the tail behind it. That row gives its length,
  // 6 + 1 + 4 = 11, because a plain literal would be cut at the zero.
  const row rows[] = {
      {"<policy-file-request/>", flash_request::policy},
      {"GET /renderer.swf?x=renderer.html HTTP/1.1", flash_request::movie},
      {"GET /renderer.html HTTP/1.1", flash_request::page},
      {"c00kie", flash_request::stream},
      {"c00kie\n", flash_request::invalid},
      {std::string("c00kie\0tail", 11), flash_request::stream},
      {"", flash_request::invalid},
  };
  for (const auto& r : rows) EXPECT_EQ(rmc::video::classify_flash_request(r.chunk, "c00kie"), r.kind) << r.chunk;
  EXPECT_EQ(rmc::video::classify_flash_request(std::string("\0x", 2), ""), flash_request::stream)
      << "with an empty cookie a chunk starting with a zero byte reads as empty";
}

}  // namespace
