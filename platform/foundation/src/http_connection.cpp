// Asynchronous HTTP connections: the transfer runs on the HTTP worker thread
// and its events are queued back to the starting loop through a run-loop
// source, which delivers them to the delegate in order.
#include "fnd/http_connection.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <variant>

#include "curl_transfer.h"
#include "fnd/run_loop.h"
#include "http_worker.h"

namespace fnd {

namespace {

struct SentEvent {
  int64_t sent;
  int64_t expected;
};
struct ResponseEvent {
  HttpResponse response;
};
struct RedirectEvent {
  HttpResponse response;
  std::string nextUrl;
};
struct DataEvent {
  std::string bytes;
};
struct DoneEvent {
  ErrorPtr error;  // null when the transfer finished
};
using Event = std::variant<SentEvent, ResponseEvent, RedirectEvent, DataEvent, DoneEvent>;

constexpr size_t kHttpBacklogLimit = HttpConnection::kBacklogLimit;
// Resuming well below the limit keeps the transfer from switching between pause and resume on each
// chunk: a limit of 1000 bytes would pause at 1000 and resume at 250 or less.
constexpr size_t kHttpBacklogResume = kHttpBacklogLimit / 4;

}  // namespace

struct HttpConnection::Core {
  // Weak because the connection owns the core; a strong pointer back would keep both alive for
  // good.
  std::weak_ptr<HttpConnection> owner;
  std::weak_ptr<HttpConnectionDelegate> delegate;
  // Set once and never cleared. It is atomic because deliver() and start() also read it without
  // the mutex.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> running{false};

  std::mutex mutex;  // guards what follows
  // Stays true after the end, so a connection can be started only once.
  bool started = false;
  std::deque<Event> events;
  // push() adds a data event's size and deliver() takes it off when the event leaves the queue,
  // before the delegate sees it.
  size_t backlog = 0;        // bytes of queued data events
  bool backlogPaused = false;  // the transfer was told to stop receiving
  std::shared_ptr<RunLoopSource> source;
  std::shared_ptr<detail::CurlTransfer> transfer;

  // Worker thread: queues an event for the starting loop.
  void push(Event event) {
    std::shared_ptr<RunLoopSource> target;
    {
      std::lock_guard lock(mutex);
      // cancel() sets the flag before it takes the mutex. So either the event is dropped here, or
      // it is queued in time for cancel() to sweep it out.
      if (cancelled) return;
      // The size must be read before the event is moved into the queue.
      if (auto* data = std::get_if<DataEvent>(&event)) backlog += data->bytes.size();
      events.push_back(std::move(event));
      target = source;
    }
    // Signalled after the mutex is released; the local pointer keeps the source alive even if
    // cancel() drops it meanwhile.
    if (target) target->signal();
  }

  // Starting loop: hands queued events to the delegate until one of them
  // cancels, the connection goes away or the final event has been delivered.
  void deliver() {
    while (!cancelled) {
      Event event;
      std::shared_ptr<detail::CurlTransfer> toResume;
      {
        // Held only while the queue is changed. The delegate is called without it, so a callback
        // may call cancel() or backlogBytes(), which lock this same non-recursive mutex.
        std::lock_guard lock(mutex);
        if (events.empty()) return;
        event = std::move(events.front());
        events.pop_front();
        if (auto* data = std::get_if<DataEvent>(&event)) backlog -= data->bytes.size();
        // Clearing the flag here gives one resume for each pause, however many more events are
        // taken out below the threshold.
        if (backlogPaused && backlog <= kHttpBacklogResume) {
          backlogPaused = false;
          toResume = transfer;
        }
      }
      if (toResume) detail::HttpWorker::shared().resume(std::move(toResume));
      // Keeps the connection alive through the callback, even if the delegate lets go of its last
      // reference. Null means the connection is already going away.
      std::shared_ptr<HttpConnection> self = owner.lock();
      if (!self) return;
      std::shared_ptr<HttpConnectionDelegate> target = delegate.lock();
      if (!target) {
        // With no delegate left, nobody can use the reply, so the transfer is stopped as well.
        cancel();
        return;
      }
      if (auto* sent = std::get_if<SentEvent>(&event)) {
        target->connectionDidSendBodyData(*self, sent->sent, sent->expected);
      } else if (auto* response = std::get_if<ResponseEvent>(&event)) {
        target->connectionDidReceiveResponse(*self, response->response);
      } else if (auto* redirect = std::get_if<RedirectEvent>(&event)) {
        target->connectionWillRedirect(*self, redirect->response, redirect->nextUrl);
      } else if (auto* data = std::get_if<DataEvent>(&event)) {
        target->connectionDidReceiveData(*self, data->bytes);
      } else if (auto* done = std::get_if<DoneEvent>(&event)) {
        // Comes before the final callback so that isRunning() is already false there and a
        // cancel() from it finds no transfer to stop.
        finish();
        if (done->error) {
          target->connectionDidFailWithError(*self, done->error);
        } else {
          target->connectionDidFinishLoading(*self);
        }
        return;
      }
    }
  }

  // Starting loop, before the final callback: nothing follows it.
  void finish() {
    running = false;
    // The old source and transfer are moved into locals so that these references are released
    // after the mutex has been unlocked.
    std::shared_ptr<RunLoopSource> oldSource;
    std::shared_ptr<detail::CurlTransfer> oldTransfer;
    {
      std::lock_guard lock(mutex);
      oldSource = std::move(source);
      oldTransfer = std::move(transfer);
      events.clear();
    }
    if (oldSource) oldSource->invalidate();  // returns at once inside its own perform
  }

  void cancel() {
    // Only the first caller gets past this line, so the source and the transfer are torn down
    // once, whichever threads call.
    if (cancelled.exchange(true)) return;
    running = false;
    std::shared_ptr<RunLoopSource> oldSource;
    std::shared_ptr<detail::CurlTransfer> oldTransfer;
    std::deque<Event> dropped;
    {
      std::lock_guard lock(mutex);
      oldSource = std::move(source);
      oldTransfer = std::move(transfer);
      // The swap empties the queue at once and leaves destroying the events until after the
      // unlock.
      dropped.swap(events);
    }
    if (oldSource) oldSource->invalidate();
    if (oldTransfer) detail::HttpWorker::shared().cancel(std::move(oldTransfer));
  }
};

std::shared_ptr<HttpConnection> HttpConnection::create(HttpRequest request,
                                                       std::weak_ptr<HttpConnectionDelegate> delegate) {
  auto connection = std::make_shared<HttpConnection>(Key{}, std::move(request), std::move(delegate));
  // Can't be done in the constructor, since no shared_ptr to the connection exists yet.
  connection->core_->owner = connection;
  return connection;
}

HttpConnection::HttpConnection(Key, HttpRequest request, std::weak_ptr<HttpConnectionDelegate> delegate)
    : request_(std::move(request)), core_(std::make_shared<Core>()) {
  core_->delegate = std::move(delegate);
}

// Callbacks that still hold the core for a moment find it cancelled and deliver nothing more.
HttpConnection::~HttpConnection() { core_->cancel(); }

void HttpConnection::start() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->started || core_->cancelled) return;
    core_->started = true;
    core_->running = true;
  }
  // The core owns the source and the transfer, and their callbacks refer back to it. Strong
  // captures would form a cycle; with weak ones, late callbacks do nothing.
  std::weak_ptr<Core> weak = core_;
  auto source = RunLoopSource::create([weak] {
    if (auto core = weak.lock()) core->deliver();
  });
  // Ties delivery to the run loop of the thread that calls start(), so that loop has to run for
  // the delegate to hear anything.
  source->attach(RunLoop::current());
  detail::CurlTransfer::Events events;
  events.sent = [weak](int64_t sent, int64_t expected) {
    if (auto core = weak.lock()) core->push(SentEvent{sent, expected});
  };
  events.response = [weak](const HttpResponse& response) {
    if (auto core = weak.lock()) core->push(ResponseEvent{response});
  };
  events.redirect = [weak](const HttpResponse& response, const std::string& nextUrl) {
    if (auto core = weak.lock()) core->push(RedirectEvent{response, nextUrl});
  };
  events.data = [weak](std::string_view bytes) {
    // Copied because the queued event outlives the view passed to this callback.
    if (auto core = weak.lock()) core->push(DataEvent{std::string(bytes)});
  };
  events.backlogFull = [weak] {
    auto core = weak.lock();
    if (!core) return false;
    // The check and the flag share one lock with deliver(), so the queue can't drain between them
    // and leave a pause that no later event would lift.
    std::lock_guard lock(core->mutex);
    if (core->backlog < kHttpBacklogLimit) return false;
    core->backlogPaused = true;
    return true;
  };
  events.done = [weak](const ErrorPtr& error) {
    if (auto core = weak.lock()) core->push(DoneEvent{error});
  };
  auto transfer = std::make_shared<detail::CurlTransfer>(request_, std::move(events));
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->cancelled) {  // cancel() on another thread may have come first
      // Stored before the worker gets the transfer, so that the first push() already finds a
      // source to signal.
      core_->source = source;
      core_->transfer = transfer;
    }
  }
  if (core_->cancelled) {
    // If cancel() ran before the store above, it never saw this source, so it has to be
    // invalidated here.
    source->invalidate();
    return;
  }
  detail::HttpWorker::shared().start(std::move(transfer));
}

void HttpConnection::cancel() { core_->cancel(); }

bool HttpConnection::isRunning() const { return core_->running; }

size_t HttpConnection::backlogBytes() const {
  std::lock_guard lock(core_->mutex);
  return core_->backlog;
}

}  // namespace fnd
