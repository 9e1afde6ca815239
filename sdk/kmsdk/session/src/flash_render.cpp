/*
 * Shows a video stream to a local Flash client by serving it over a loopback TCP socket. One
 * server thread starts the render device, then takes clients one after another and answers a
 * single request from each: policy file, movie, page or, for the right cookie, the endless picture
 * stream. The device's callbacks put the newest picture into a single slot and set an event; the
 * server thread swaps it out and sends it. The lock guards that slot and the client socket, which
 * the callbacks and stop touch from other threads.
 */
#include "kmsdk/flash_render.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "fnd/paths.h"
#include "kcl/log.h"
#include "kcl/sys/system.h"

namespace rmc::video {
namespace {

namespace ks = knet::socket;
constexpr const char* kFlashContext = "rmc::video::flash_render";

// Sends all of `length` bytes (a short send continues where it stopped);
// false on failure. No signal when the peer has gone.
bool send_all(ks::FileDesc* sock, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // Each send is capped at 1 MiB, so that the length always fits the int parameter.
    const int n = ks::Send(sock, p, static_cast<int>(std::min<size_t>(length, 1 << 20)), MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Width and height as 32-bit big-endian words, in one send.
bool send_size(ks::FileDesc* sock, uint32_t width, uint32_t height) {
  // The shifts fix the byte order whatever the machine's own is: width 640 goes out as 00 00 02 80
  // and height 480 as 00 00 01 E0.
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    bytes[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  return send_all(sock, bytes, sizeof bytes);
}

}  // namespace

// An unreadable file and an empty one both give an empty vector, which the constructor reports as
// a failed load.
std::vector<uint8_t> flash_render::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  // Cuts the buffer to what was really read, in case that is less than the size found before.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Failures do not throw: a missing file or a socket that cannot be bound is logged, and the object
// still exists. The device gets this object as context for its callbacks, so the object must not
// move or go away while the device runs.
flash_render::flash_render(tag_service_handle* service, event_callback cb, const kmsdk::flash_render_desc& desc,
                           bool local)
    : desc_(desc), local_(local), category_(local ? "flash_render:LOCAL" : "flash_render:REMOTE") {
  if (local) {
    device_ =
        std::make_unique<local_render_device>(service, std::move(cb), desc_.format, &on_frame_size, &new_frame, this);
  } else {
    device_ = std::make_unique<render_device>(service, std::move(cb), desc_.format, &on_frame_size, &new_frame, this);
  }
  const char* cat = category_.c_str();
  movie_ = load(desc_.movie_path);
  if (movie_.empty()) kcl_log_warning(cat, kFlashContext, "Failed to to load swif %s", desc_.movie_path.c_str());
  policy_ = load(desc_.policy_path);
  if (policy_.empty())
    kcl_log_warning(cat, kFlashContext, "Failed to to load policy file %s", desc_.policy_path.c_str());
  page_ = load((fnd::Paths::resources() / "video" / "renderer.html").string());
  if (page_.empty()) kcl_log_warning(cat, kFlashContext, "%s", "Failed to to load renderer.html");

  server_sock_ = ks::NewTCPSocket();
  if (!server_sock_) return;
  if (ks::SetReuseAddr(server_sock_.get(), 1) != 0) {
    kcl_log_error(cat, kFlashContext, "Error setting reuse address %d", ks::GetError());
  }
  ks::NetAddr addr;
  // Bound to loopback only, so clients on other machines cannot connect.
  ks::StringToNetAddr("127.0.0.1", addr);
  addr.port = desc_.port;
  if (ks::Bind(server_sock_.get(), addr) != 0) {
    kcl_log_error(cat, kFlashContext, "Failed to listen on port %d err=%d", desc_.port, ks::GetError());
    return;
  }
  // Reads the port back from the socket: with a configured port of 0 the system picks a free one,
  // and only this call tells which.
  ks::NetAddr bound;
  if (ks::GetSockName(server_sock_.get(), bound) == 0) port_ = bound.port;
}

flash_render::~flash_render() { stop(); }

void flash_render::start() {
  // Set before the thread runs, so that a stop right after start is not
  // undone by the thread's first step.
  running_ = true;
  std::thread next([this] { serve(); });
  // The new thread goes into the member and any earlier one ends up in next, where it must be
  // joined, since destroying a joinable thread terminates the program.
  std::swap(next, server_thread_);
  if (next.joinable()) next.join();
}

// Wakes the server thread from every place it may block in, then waits for it. A stop is final, as
// it gives up the listening socket that only the constructor makes. Calling it again, as the
// destructor does, finds no sockets and no thread and does no harm.
void flash_render::stop() {
  const char* cat = category_.c_str();
  kcl_log_debug(cat, kFlashContext, "%s", "enter");
  {
    std::lock_guard lock(lock_);
    if (client_sock_) {
      kcl_log_debug(cat, kFlashContext, "shutting down insock=%d", client_sock_->fd);
      // Only shut down, not closed: this ends a blocked receive or send, while the server thread
      // may still be using the socket and closes it itself in close_client.
      ks::Shutdown(client_sock_.get(), 2);
    }
  }
  kcl_log_debug(cat, kFlashContext, "%s", "stopping server thread");
  running_ = false;
  // Shutting the listening socket down wakes a blocked accept; it is closed
  // only after the server thread has ended, so its number cannot be reused
  // under the thread.
  if (server_sock_) ks::Shutdown(server_sock_.get(), 2);
  // stream_pictures waits here without a time limit. The event is set after running_ is cleared,
  // so that the woken thread sees the stop.
  frame_event_.set();
  if (server_thread_.joinable()) server_thread_.join();
  kcl_log_debug(cat, kFlashContext, "%s", "server thread stopped");
  server_sock_.reset();
}

// Takes the lock because stop and new_frame look at the client socket from other threads.
void flash_render::close_client() {
  std::lock_guard lock(lock_);
  if (client_sock_) {
    kcl_log_debug(category_.c_str(), kFlashContext, "closing sock=%d", client_sock_->fd);
    client_sock_.reset();
  }
}

// Body of the server thread. It starts and stops the device itself, so pictures arrive only while
// this loop is alive. If the device fails to start, the thread ends without listening.
void flash_render::serve() {
  const char* cat = category_.c_str();
  try {
    device_->start();
  } catch (const std::exception&) {
    kcl_log_error(cat, kFlashContext, "%s", "Failed to start renderer");
    return;
  }
  if (server_sock_) ks::Listen(server_sock_.get(), 2);
  while (running_) {
    // At the top of the loop, so that every way to the next pass, a failed receive as well as a
    // finished answer, closes the previous client.
    close_client();
    if (!server_sock_) break;
    ks::NetAddr peer;
    ks::FileDescPtr accepted = ks::Accept(server_sock_.get(), peer);
    if (!accepted || !running_) {
      if (!running_) break;
      kcl::sys::sleep(10);  // a socket that cannot accept (failed bind) does not spin
      continue;
    }
    {
      std::lock_guard lock(lock_);
      // Pictures are still turned away at this point: new_frame also wants streaming_, which is
      // set only once the cookie has matched.
      client_sock_ = std::move(accepted);
      kcl_log_debug(cat, kFlashContext, "Accepted incoming connection sock=%d", client_sock_->fd);
      if (ks::SetSendBufferSize(client_sock_.get(), 65536) != 0) {
        kcl_log_error(cat, kFlashContext, "Failed to set send buffer size err=%d", ks::GetError());
      }
      if (ks::SetRecvBufferSize(client_sock_.get(), 65536) != 0) {
        kcl_log_error(cat, kFlashContext, "Failed to set recv buffer size err=%d", ks::GetError());
      }
    }
    char chunk[512];
    // Reads at most 511 bytes to leave room for the closing zero. A single receive is taken as the
    // whole request.
    const int n = ks::Recv(client_sock_.get(), chunk, 511, 0);
    if (n <= 0) {
      kcl_log_debug(cat, kFlashContext, "Error in Recv %d, %d", n, ks::GetError());
      continue;
    }
    if (!running_) break;
    chunk[n] = '\0';
    // The string ends at the first zero byte, so a request sent with a trailing zero compares
    // equal to the plain cookie.
    answer(std::string(chunk));
  }
  kcl_log_debug(cat, kFlashContext, "%s", "Stopping render device");
  try {
    // Done before the last close_client, on the same thread that started the device.
    device_->stop();
    kcl_log_debug(cat, kFlashContext, "%s", "Stopped render device");
  } catch (const std::exception&) {
    kcl_log_error(cat, kFlashContext, "%s", "Failed to stop render device");
  }
  close_client();
  kcl_log_debug(cat, kFlashContext, "%s", "Exit");
}

std::string flash_render::http_header(size_t length, const char* content_type) {
  char header[512];
  std::snprintf(header, sizeof header,
                "HTTP/1.1 200 OK\r\n"
                "Server: Apache/2.2.4 (Win32) mod_ssl/2.2.4 OpenSSL/0.9.8d PHP/5.2.1\r\n"
                "ETag: \"7afa0-63c-e1605c85\"\r\n"
                "Content-Length: %d\r\n"
                "Keep-Alive: timeout=300, max=3600\r\n"
                "Connection: close\r\n"
                "Content-Type: %s\r\n"
                "\r\n",
                static_cast<int>(length), content_type);
  return header;
}

// Header and body go out separately; an empty file still gets a header, with a content length of
// 0. A failed write is only logged, and the client is closed on the next pass of serve.
void flash_render::send_file(const std::vector<uint8_t>& file, const char* content_type, const char* what) {
  const char* cat = category_.c_str();
  const std::string header = http_header(file.size(), content_type);
  if (!send_all(client_sock_.get(), header.data(), header.size())) {
    kcl_log_error(cat, kFlashContext, "Error writing %s file header %d", what, ks::GetError());
    return;
  }
  if (!file.empty() && !send_all(client_sock_.get(), file.data(), file.size())) {
    kcl_log_error(cat, kFlashContext, "Error writing %s file %d", what, ks::GetError());
    return;
  }
  kcl_log_debug(cat, kFlashContext, "Sent %d bytes of %s file %d bytes", static_cast<int>(file.size()), what,
                static_cast<int>(file.size()));
}

// The order of the tests decides when a request holds several of the words: a movie request whose
// headers also name renderer.html is still a movie. The cookie has to be the entire request, not
// just a part of it.
flash_request classify_flash_request(std::string_view chunk, std::string_view cookie) {
  // With no zero byte, find returns npos and the minimum keeps the whole chunk.
  chunk = chunk.substr(0, std::min(chunk.find('\0'), chunk.size()));
  if (chunk.find("policy-file-request") != std::string_view::npos) return flash_request::policy;
  if (chunk.find("swf") != std::string_view::npos) return flash_request::movie;
  if (chunk.find("renderer.html") != std::string_view::npos) return flash_request::page;
  return chunk == cookie ? flash_request::stream : flash_request::invalid;
}

// Policy, movie and page are sent and followed by one more receive, which waits for the client to
// close or send something. A stream returns only when it has ended, and an invalid request gets no
// reply at all.
void flash_render::answer(const std::string& request) {
  const char* cat = category_.c_str();
  char drain[512];
  const flash_request kind = classify_flash_request(request, desc_.cookie);
  if (kind == flash_request::policy) {
    // Sent bare, without an HTTP header, unlike the movie and the page.
    if (policy_.empty() || send_all(client_sock_.get(), policy_.data(), policy_.size())) {
      kcl_log_debug(cat, kFlashContext, "Sent %d bytes of policy file %d bytes", static_cast<int>(policy_.size()),
                    static_cast<int>(policy_.size()));
    } else {
      kcl_log_error(cat, kFlashContext, "Error writing policy file %d", ks::GetError());
    }
  } else if (kind == flash_request::movie) {
    send_file(movie_, "application/x-shockwave-flash", "swif");
  } else if (kind == flash_request::page) {
    send_file(page_, "text/html", "html");
  } else if (kind == flash_request::stream) {
    stream_pictures();
    return;
  } else {
    kcl_log_error(cat, kFlashContext, "Invalid cookie in=%s act=%s", request.c_str(), desc_.cookie.c_str());
    return;
  }
  // The client closes its side once it has the file.
  (void)ks::Recv(client_sock_.get(), drain, 511, 0);
}

// Runs on the server thread until a write fails or stop is called, so no other client is served
// meanwhile.
void flash_render::stream_pictures() {
  const char* cat = category_.c_str();
  kcl_log_debug(cat, kFlashContext, "%s", "Streaming frame data");
  int non_blocking = 0;
  // The socket has to block: send_all takes any failed send as the end, so a full send buffer on a
  // non-blocking socket would cut the stream off.
  if (ks::SetNonBlocking(client_sock_.get(), false) != 0 || ks::GetNonBlocking(client_sock_.get(), non_blocking) != 0 ||
      non_blocking) {
    kcl_log_error(cat, kFlashContext, "Error setting the socket as blocking %d", ks::GetError());
  }
  {
    // A picture kept from an earlier client is not this client's first.
    std::lock_guard lock(lock_);
    has_frame_ = false;
  }
  // Set only after the old picture has been dropped; from now on new_frame stores pictures.
  streaming_ = true;
  kcl_log_debug(cat, kFlashContext, "%s", "Waiting for streaming to end");
  while (running_ && streaming_) {
    frame_event_.wait(-1);
    if (!running_) break;
    if (!streaming_) break;
    {
      std::lock_guard lock(lock_);
      // Logs one picture in 30, as this runs for each of them. The count goes on from client to
      // client.
      if (frame_count_ % 30 == 0) {
        kcl_log_debug(cat, kFlashContext, "sending frame size=%d, w=%d, h=%d",
                      has_frame_ ? static_cast<int>(frame_.size()) : 0, frame_width_, frame_height_);
      }
      ++frame_count_;
      // A wake may find nothing new: if a second picture lands before the first wake is handled,
      // that wake takes it and the second wake comes up empty.
      if (!has_frame_ || frame_.empty()) {
        kcl_log_debug(cat, kFlashContext, "Invalid frame size=%d", 0);
        continue;
      }
      // The picture moves to the send buffer; the next picture reuses the
      // old send buffer's storage.
      send_buffer_.swap(frame_);
      has_frame_ = false;
      // The size is copied along with the picture, so that sending needs nothing that the
      // callbacks may change.
      send_width_ = frame_width_;
      send_height_ = frame_height_;
    }
    // Sent without the lock, so a slow client does not hold up the device. Pictures arriving
    // meanwhile replace each other in the slot, and the client gets just the latest.
    if (!send_frame_data(send_buffer_)) streaming_ = false;
  }
  streaming_ = false;
  kcl_log_debug(cat, kFlashContext, "%s", "Stopped streaming data");
}

// Reverses the bytes of each 4-byte group: 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07 06
// 05. Source and target must be either the same buffer or not overlap.
void flash_render::copy_swapped(const uint8_t* from, uint8_t* to, size_t length) {
  // Eight bytes at a time: reversing all eight and turning the halves round
  // swaps each 4-byte group within them, in half the steps of word by word.
  // Through memcpy: no alignment needed, and in place works alike.
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t pair;
    // With the bytes 01 to 08, the swap gives 08 07 06 05 04 03 02 01, and exchanging the halves
    // gives 04 03 02 01 08 07 06 05.
    std::memcpy(&pair, from + i, 8);
    pair = __builtin_bswap64(pair);
    pair = pair >> 32 | pair << 32;
    std::memcpy(to + i, &pair, 8);
  }
  // At most 7 bytes are left after the loop, so there is one more full group at most.
  if (i + 4 <= length) {
    uint32_t word;
    std::memcpy(&word, from + i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(to + i, &word, 4);
    i += 4;
  }
  // The last 1 to 3 bytes form no group and are copied unchanged; in place they are already where
  // they belong.
  if (i < length && from != to) std::memcpy(to + i, from + i, length - i);
}

// Each picture is 8 bytes of size followed by its data, which new_frame has already swapped. No
// data length is sent, so the receiver has to derive it from width and height. After a failure the
// stream is out of step, and the caller ends it.
bool flash_render::send_frame_data(std::vector<uint8_t>& bytes) {
  const char* cat = category_.c_str();
  if (!send_size(client_sock_.get(), send_width_, send_height_)) {
    kcl_log_error(cat, kFlashContext, "Error writing frame size data %d", ks::GetError());
    return false;
  }
  if (!send_all(client_sock_.get(), bytes.data(), bytes.size())) {
    kcl_log_error(cat, kFlashContext, "Error writing data %d", ks::GetError());
    return false;
  }
  return true;
}

// Only remembers the size; new_frame attaches it to the pictures that follow.
void flash_render::on_frame_size(unsigned width, unsigned height, unsigned, void* context) {
  auto* self = static_cast<flash_render*>(context);
  self->width_ = width;
  self->height_ = height;
}

// Called by the device with each picture. It keeps a single picture, overwriting one not yet sent,
// and drops it when no client is streaming. The bytes are copied, so the device's buffer is not
// needed after the return.
void flash_render::new_frame(unsigned char* bytes, int length, void* context) {
  auto* self = static_cast<flash_render*>(context);
  {
    std::lock_guard lock(self->lock_);
    if (!self->client_sock_ || !self->streaming_ || length < 0) return;
    // Swapped while it is copied: the picture is read and written once.
    // The buffer keeps its size from picture to picture, so it is only
    // resized (and cleared) when the picture's size changes.
    if (self->frame_.size() != static_cast<size_t>(length)) self->frame_.resize(static_cast<size_t>(length));
    copy_swapped(bytes, self->frame_.data(), self->frame_.size());
    self->has_frame_ = true;
    // Stored under the same lock as the picture, so a later size change cannot be paired with this
    // one.
    self->frame_width_ = self->width_;
    self->frame_height_ = self->height_;
    if (self->frame_count_ % 30 == 0) {
      kcl_log_debug(self->category_.c_str(), kFlashContext, "setting event to send frame size=%d, w=%d, h=%d", length,
                    self->frame_width_, self->frame_height_);
    }
  }
  // Set after the lock is released, so that the woken server thread does not run straight into it.
  self->frame_event_.set();
}

}  // namespace rmc::video
