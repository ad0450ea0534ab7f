#include "bridge/bridge.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "bridge/client.h"
#include "build_settings.h"
#include "framework/json.h"
#include "framework/thread_loop.h"
#include "framework/utf8.h"

namespace bridge {

namespace {

constexpr const char* kNotRunning = "The filter service is not running.";
constexpr const char* kStopped = "The filter service stopped.";

std::string status_event(std::string_view word, std::string_view detail) {
  json::Writer w;
  w.begin_object();
  w.field("status", word);
  w.field("detail", fw::utf8_lossy(std::string(detail)));  // the system's text, made valid
  w.end_object();
  return std::move(*w.take());
}

// `steers` and `group` when the daemon said whether this user may change its
// rules and setting, and which group may.
std::string link_event(bool connected, std::optional<bool> steers = std::nullopt, std::string_view group = "") {
  json::Writer w;
  w.begin_object();
  w.field("connected", connected);
  if (steers) {
    w.field("steers", *steers);
    w.field("group", fw::utf8_lossy(std::string(group)));
  }
  w.end_object();
  return std::move(*w.take());
}

// Who last changed what the daemon holds, from its in_force text (no uid when
// it does not know), and whether it was this connection.
struct Changer {
  std::optional<uint32_t> uid;
  bool yours = false;
};
Changer changer(std::string_view text) {
  Changer by;
  auto read = json::parse(text, [&](json::Reader& r) {
    return r.object([&](std::string_view k) {
      if (k == "uid") return r.read(by.uid);
      return k == "yours" ? r.read(by.yours) : r.skip();
    });
  });
  return read ? by : Changer{};
}

std::string held_event(std::string_view in_force) { return "{\"in_force\":" + std::string(in_force) + "}"; }

// One connection to the daemon and the thread that reads it.
class Conn {
 public:
  Conn(std::unique_ptr<LinkClient> client, uint64_t id) : client_(std::move(client)), id_(id) {}
  ~Conn() {
    client_->close();
    if (reader_.joinable()) reader_.join();
  }
  uint64_t id() const { return id_; }
  template <class OnFrame, class OnEnd>
  void listen(OnFrame on_frame, OnEnd on_end) {
    reader_ = std::thread([this, on_frame, on_end] {
      while (auto f = client_->receive()) on_frame(std::move(*f));
      on_end();
    });
  }
  bool write(frame::Kind kind, std::string_view payload) { return client_->send(kind, payload).ok(); }

 private:
  std::unique_ptr<LinkClient> client_;
  uint64_t id_;
  std::thread reader_;
};

}  // namespace

std::string too_large(bool blocklist, size_t bytes) {
  return std::string(blocklist ? "the block list" : "the rules table") + " is too large for the filter (" +
         std::to_string(bytes) + " bytes; at most " + std::to_string(frame::kMaxPayload) +
         "); the previous one stays in force";
}

// Lives on the queue; the reader threads reach it through weak pointers.
struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
  enum class Waiting { refresh, turn_on, turn_off };

  State(fw::Foreground& q, Settings s, Emit e) : queue(q), settings(std::move(s)), emit(std::move(e)) {}

  fw::Foreground& queue;
  Settings settings;
  Emit emit;
  std::unique_ptr<Conn> conn;
  uint64_t next_conn = 1;
  bool enabled = false;  // the daemon's filtering setting, as last read, stored or told
  bool linked = false;   // conn is the link: filtering is on and hello was answered
  // The hello's answer on conn, none until it came: whether the daemon
  // answers, whether this user may change its rules (resent as the link comes
  // up) and the group that may.
  std::optional<std::string> greeted;
  std::optional<bool> steers;
  // Another connection's change is in force: the next change sent from here
  // puts this whole copy back, the rules and the block list alike. A daemon
  // that restarted no longer says whose change it holds: this stays as heard.
  bool overruled = false;
  std::optional<std::string> first_held;  // told before the hello's answer
  bool approving = false;
  bool retrying = false;
  bool erred = false;  // the last status was "error"; a link that comes back clears it
  // The last table and list given, and whether each is still to go: one
  // given while the link is down goes as it comes up, unless the daemon tells
  // of a change made elsewhere since. Nothing else is resent: the daemon
  // keeps what it holds, and it may be a newer change than this copy.
  struct Copy {
    std::optional<std::string> text;
    bool unsent = false;
  };
  Copy rules, blocklist;
  std::deque<Waiting> waiting;  // what each awaited "enabled" answer is for

  template <class F>
  void on_queue(F f) {
    std::weak_ptr<State> weak = weak_from_this();
    queue.post([weak, f = std::move(f)]() mutable {
      if (auto s = weak.lock()) f(*s);
    });
  }

  void status(std::string_view word, std::string_view detail = "") {
    erred = word == "error";
    emit(status_event(word, detail));
  }
  void link(bool connected) { emit(link_event(connected)); }
  // The daemon's answer to hello: one byte (1: it answers), then whether this
  // user steers it and the group that does (a daemon that says nothing of
  // them lets everyone steer). While filtering is off the link stays down,
  // but a user who only reads learns so at once.
  void hello_answered(const std::string& payload) {
    greeted = payload;
    steers = payload.size() < 2 || payload[1] == '\1';
    if (enabled) link_up();
    else if (payload.size() >= 2) emit(link_event(false, steers, payload.substr(2)));
    // What the daemon holds, told before its answer, is shown once whether
    // this user steers is known.
    if (first_held) emit(held_event(*std::exchange(first_held, std::nullopt)));
  }

  void link_up() {
    if (linked || !greeted) return;
    linked = true;
    const std::string& payload = *greeted;
    if (payload.size() < 2) link(payload == std::string(1, '\1'));
    else emit(link_event(payload[0] == '\1', steers, payload.substr(2)));
    if (*steers && (rules.unsent || blocklist.unsent)) put_in();  // else the daemon would refuse them
  }

  // Writes what is still to go, or after another connection's change both
  // halves of the copy.
  void put_in() {
    bool whole = std::exchange(overruled, false);
    for (auto [copy, kind] : {std::pair{&rules, frame::Kind::set_rules}, {&blocklist, frame::Kind::set_blocklist}})
      if (copy->text && (whole || copy->unsent)) {
        copy->unsent = false;
        write(kind, *copy->text);
      }
  }

  // The link goes down; the connection stays, to hear the setting change.
  void link_down() {
    if (!std::exchange(linked, false)) return;
    link(false);
  }

  bool open() {
    if (conn) return true;
    auto client = LinkClient::connect(settings.socket, settings.socket_owner);
    if (!client) return false;
    conn = std::make_unique<Conn>(std::move(client.value()), next_conn++);
    std::weak_ptr<State> weak = weak_from_this();
    fw::Foreground* q = &queue;
    uint64_t id = conn->id();
    conn->listen(
        [weak, q, id](frame::Frame f) {
          q->post([weak, id, f = std::move(f)]() mutable {
            if (auto s = weak.lock()) s->received(id, std::move(f));
          });
        },
        [weak, q, id] {
          q->post([weak, id] {
            if (auto s = weak.lock()) s->closed(id);
          });
        });
    // Whatever the setting, the daemon tells this connection when another
    // app changes it.
    if (conn->write(frame::Kind::hello, std::string(1, static_cast<char>(frame::kWatching)))) return true;
    conn.reset();
    return false;
  }

  // Closes the connection without any event; its end is not reported.
  void drop() {
    conn.reset();
    linked = false;
    greeted.reset();
    steers.reset();
    first_held.reset();
    waiting.clear();
  }

  bool write(frame::Kind kind, std::string_view payload) {
    if (!conn) return false;
    if (conn->write(kind, payload)) return true;
    closed(conn->id());
    return false;
  }

  // Asks the daemon for its setting; while it cannot be reached, says so once
  // (not an error: nobody asked for anything) and asks again every retry
  // period, as the reconnect cycle does.
  void refresh(bool first = true) {
    if (!open()) {
      if (first) status("absent", kNotRunning);
      return retry_refresh();
    }
    waiting.push_back(Waiting::refresh);
    write(frame::Kind::enable, "");  // an empty enable asks for the setting
  }

  void retry_refresh() {
    std::weak_ptr<State> weak = weak_from_this();
    queue.after(settings.retry, [weak] {
      // A turn-on waiting for the daemon asks for itself.
      if (auto s = weak.lock(); s && !s->approving) s->refresh(false);
    });
  }

  void activate() {
    if (open()) return activated();
    status("approve", settings.start_hint);
    if (approving) return;
    approving = true;
    wait_for_daemon();
  }

  // Checks for the daemon every retry period until it answers.
  void wait_for_daemon() {
    std::weak_ptr<State> weak = weak_from_this();
    queue.after(settings.retry, [weak] {
      auto s = weak.lock();
      if (!s) return;
      if (!s->open()) return s->wait_for_daemon();
      s->approving = false;
      s->activated();
    });
  }

  void activated() {
    if (!enabled) status("allow");
    configure(true);
  }

  void configure(bool on) {
    if (!open()) return status("error", kNotRunning);
    waiting.push_back(on ? Waiting::turn_on : Waiting::turn_off);
    write(frame::Kind::enable, std::string(1, on ? '\1' : '\0'));
  }

  void connect() {
    if (linked || !enabled) return;
    if (!open()) {
      link(false);
      return retry_connect();
    }
    if (erred) status("on");  // the service is back: what went wrong before no longer holds
    link_up();  // or once hello is answered
  }

  void retry_connect() {
    if (retrying) return;
    retrying = true;
    std::weak_ptr<State> weak = weak_from_this();
    queue.after(settings.retry, [weak] {
      if (auto s = weak.lock()) {
        s->retrying = false;
        s->connect();
      }
    });
  }

  void send(bool is_blocklist, std::string bytes) {
    // Refused here, not by the link: the last one that fits stays in force
    // and keeps being resent, and the link is not dropped for it.
    if (bytes.size() > frame::kMaxPayload) {
      std::fprintf(stderr, "Purlow: %s\n", too_large(is_blocklist, bytes.size()).c_str());
      return;
    }
    (is_blocklist ? blocklist : rules) = {std::move(bytes), true};
    if (linked && steers.value_or(false)) put_in();
  }

  void received(uint64_t id, frame::Frame f) {
    if (!conn || conn->id() != id) return;
    switch (f.kind) {
      case frame::Kind::hello_reply:
        hello_answered(f.payload);
        break;
      case frame::Kind::setting:
        told(f.payload);
        break;
      case frame::Kind::in_force:
        held(f.payload);
        break;
      case frame::Kind::events:
        if (fw::valid_utf8(f.payload)) emit(f.payload);
        break;
      case frame::Kind::enabled:
        answered(f.payload);
        break;
      default:
        break;
    }
  }

  // The daemon's answer to an enable frame: its setting now, then the
  // failure text when it could not store the change.
  void answered(const std::string& payload) {
    if (waiting.empty() || payload.empty()) return;
    Waiting what = waiting.front();
    waiting.pop_front();
    bool on = payload[0] == '\1';
    if (what == Waiting::refresh) {
      enabled = on;
      status(on ? "on" : "off");
      if (!on) return;
      connect();
      return activate();
    }
    if (payload.size() > 1) return status("error", payload.substr(1));
    follow(what == Waiting::turn_on);
  }

  // What the daemon holds, handed on. A change made elsewhere (this user's
  // other windows too) is newer than anything still to go from here.
  void held(const std::string& payload) {
    if (!fw::valid_utf8(payload)) return;
    auto by = changer(payload);
    if (by.uid) overruled = !by.yours;
    if (by.uid && !by.yours) rules.unsent = blocklist.unsent = false;
    if (greeted) return emit(held_event(payload));
    first_held = payload;
  }

  // Another app changed the setting.
  void told(const std::string& payload) {
    if (payload.size() == 1 && (payload[0] == '\1') != enabled) follow(payload[0] == '\1');
  }

  // The setting in force now: said, and the link follows it.
  void follow(bool on) {
    enabled = on;
    status(on ? "on" : "off");
    if (on) return connect();
    link_down();
  }

  // The daemon went away. While it filtered, its chains went with it: say so
  // at once, and ask for its setting until it answers again, so "on" comes
  // back only from a daemon that filters.
  void closed(uint64_t id) {
    if (!conn || conn->id() != id) return;
    bool was_linked = linked;
    bool asked = std::find_if(waiting.begin(), waiting.end(), [](Waiting w) { return w != Waiting::refresh; }) !=
                 waiting.end();
    drop();
    if (asked) {
      status("error", kStopped);
    } else if (enabled) {
      status("stopped", kStopped);
    } else {
      status("absent", kStopped);
    }
    enabled = false;  // until the daemon says again: the link comes up only on its "on"
    if (was_linked) link(false);
    retry_refresh();
  }
};

Bridge::Bridge(fw::Foreground& queue, Settings settings, Emit emit)
    : state_(std::make_shared<State>(queue, std::move(settings), std::move(emit))) {}

Bridge::~Bridge() = default;

void Bridge::start() {
  state_->on_queue([](State& s) { s.refresh(); });
}

void Bridge::enable(bool on) {
  state_->on_queue([on](State& s) {
    if (!on) return s.configure(false);
    s.status("installing");
    s.activate();
  });
}

void Bridge::send(bool blocklist, std::string bytes) {
  state_->on_queue([blocklist, bytes = std::move(bytes)](State& s) mutable { s.send(blocklist, std::move(bytes)); });
}

}  // namespace bridge

// ---------------------------------------------------------------- C interface

namespace {

std::atomic<purlow_filter_callback> stored_callback{nullptr};

struct Global {
  fw::ThreadLoop loop;
  std::thread thread;
  std::unique_ptr<bridge::Bridge> bridge;
};

Global* global() {
  // Made once, on first start, and kept for the life of the process.
  static Global* g = [] {
    auto* made = new Global;
    bridge::Settings settings;
    settings.socket = build::FILTER_SOCKET;
    made->bridge = std::make_unique<bridge::Bridge>(made->loop, settings, [](std::string_view text) {
      if (auto cb = stored_callback.load()) cb(std::string(text).c_str());
    });
    made->thread = std::thread([made] { made->loop.run(); });
    pthread_setname_np(made->thread.native_handle(), "purlow-bridge");
    made->thread.detach();
    return made;
  }();
  return g;
}

std::atomic<bool> started{false};

}  // namespace

extern "C" void purlow_filter_start(purlow_filter_callback callback) {
  stored_callback.store(callback);
  started.store(true);
  global()->bridge->start();
}

extern "C" void purlow_filter_enable(bool on) {
  if (started.load()) global()->bridge->enable(on);
}

extern "C" void purlow_filter_send(bool blocklist, const char* text) {
  if (started.load() && text) global()->bridge->send(blocklist, std::string(text));
}
