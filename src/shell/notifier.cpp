/*
 * Sends desktop notifications through the freedesktop notification service over D-Bus and turns
 * clicks on their buttons into (action, app) answers. The constructor asks the service for its
 * capabilities once; until that answer arrives, `show` queues notices in `waiting_`, and
 * `capabilities_known` then sends them in order. `send` records each notice that has an app as a
 * shared `Request`: questions go into `questions_` before the service replies, and every request
 * goes into `requests_` once the service's id is known. `withdraw` and `withdraw_all` clear the
 * `open` flag, so a click that comes later in `action_invoked` changes nothing. All of this state
 * is meant to be touched on the notifier's thread, which `show` and `withdraw` reach by posting to
 * it.
 */
#include "shell/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "build_settings.h"

namespace notify {

namespace {

// Well-known bus name and object path of the notification service; the interface name is the same
// string as the bus name.
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString IFACE = SERVICE;
// The service's key for a click on the notification itself.
const QString DEFAULT_KEY = QStringLiteral("default");

// Builds the QString from an explicit length, because a string_view need not end in a null
// character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs `done(watcher)` once the pending call is answered, on the receiver's thread.
template <class F>
void when_answered(QObject* receiver, const QDBusPendingCall& call, F done) {
  // The watcher is a child of `receiver`, so it goes away with the receiver if it is never
  // answered; otherwise it deletes itself after `done` has run.
  auto* watcher = new QDBusPendingCallWatcher(call, receiver);
  // Giving `receiver` as the connection's context makes the lambda run on the receiver's thread,
  // and drops it if the receiver is destroyed first.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver, [watcher, done](QDBusPendingCallWatcher*) {
    done(*watcher);
    watcher->deleteLater();
  });
}

}  // namespace

// Any other category, including the empty string that `send` passes when there is none, gets no
// extra buttons.
std::vector<std::pair<std::string, std::string>> actions_of(std::string_view category) {
  if (category == "app") return {{"block", "Block"}, {"block-here", "Block on this network"}};
  if (category == "ask") return {{"allow", "Allow"}, {"block", "Block"}};
  return {};
}

// For example, "7\x1fcurl\x1fx" gives "curl", "7\x1fcurl" gives "curl" (the second find returns
// npos, so substr keeps the rest), and "7\x1f\x1f" gives none.
std::optional<std::string> app_of(std::string_view request_id) {
  size_t cut = request_id.find('\x1f');
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view rest = request_id.substr(cut + 1);
  rest = rest.substr(0, rest.find('\x1f'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// The input size is reserved as a lower bound; each special character grows the output, so "a<b"
// becomes "a&lt;b", six characters long.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

DBusNotifier::DBusNotifier(QDBusConnection bus, shell::Answers::Sender answers, desktop::Notifier* fallback)
    : bus_(std::move(bus)), answers_(std::move(answers)), fallback_(fallback) {
  // An injected fallback always wins; otherwise the default is the stderr line that names what is
  // missing, the bus itself or only the service.
  if (!fallback_) fallback_ = bus_.isConnected() ? &no_service_ : &no_bus_;
  if (!bus_.isConnected()) {
    // Giving `markup_` a value here lets `show` call `send` at once, and `send` hands each notice
    // to the fallback because the bus is down.
    markup_ = false;
    served_ = false;
    return;
  }
  // Only the service's owner is heard: no other client of the bus can answer for it.
  bus_.connect(SERVICE, PATH, IFACE, QStringLiteral("ActionInvoked"), this, SLOT(action_invoked(uint, QString)));
  // Asked without blocking; `show` keeps queueing until this reply arrives.
  auto ask = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, QStringLiteral("GetCapabilities"));
  when_answered(this, bus_.asyncCall(ask), [this](QDBusPendingCallWatcher& w) {
    QDBusPendingReply<QStringList> reply = w;
    // A failed capability query marks the service as absent for `reaches_desktop`, but queued
    // notices are still flushed with plain bodies: `send` finds the bus connected and tries
    // Notify, and each failed call then falls back notice by notice.
    served_ = !reply.isError();
    capabilities_known(!reply.isError() && reply.value().contains(QStringLiteral("body-markup")));
  });
}

void DBusNotifier::show(const desktop::Notice& n) {
  // Queued to the notifier's thread when called from another, run directly on its own; either way
  // the queue and the maps are touched on one thread only.
  QMetaObject::invokeMethod(this, [this, n] {
    if (!markup_) return waiting_.push_back(n);
    send(n);
  });
}

void DBusNotifier::withdraw(const std::string& app) {
  QMetaObject::invokeMethod(this, [this, app] {
    // Questions not yet sent are dropped outright, because they never reached the service.
    std::erase_if(waiting_, [&](const desktop::Notice& n) { return n.category == "ask" && n.app == app; });
    std::erase_if(questions_, [&](const std::shared_ptr<Request>& r) {
      // A request id without an app yields nullopt, which never equals `app`, so such requests
      // stay.
      if (app_of(r->id) != app) return false;
      // Clearing `open` first matters in two cases: a Notify reply still on its way then closes
      // the notice on arrival, and a later click found in `requests_` is refused.
      r->open = false;
      close(*r);
      return true;
    });
  });
}

void DBusNotifier::withdraw_all() {
  waiting_.clear();
  for (auto& r : questions_) {
    r->open = false;
    // Each close blocks for up to one second (see `close`), so all of them go out before the
    // caller continues.
    close(*r, true);
  }
  questions_.clear();
}

void DBusNotifier::close(const Request& r, bool wait) {
  // A request whose Notify reply has not arrived has no service id yet; the reply handler in
  // `send` closes it because `open` is already false.
  if (!r.server) return;  // closed as the service answers
  auto call = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, QStringLiteral("CloseNotification"));
  call << uint(r.server);
  if (wait) bus_.call(call, QDBus::BlockWithGui, 1000);
  else bus_.asyncCall(call);
}

void DBusNotifier::capabilities_known(bool markup) {
  // Set before the flush, so notices shown later skip the queue.
  markup_ = markup;
  // The front is sent before it is popped; `send` captures its own copy of the notice for the
  // reply, so popping afterwards is fine.
  for (; !waiting_.empty(); waiting_.pop_front()) send(waiting_.front());
}

void DBusNotifier::send(const desktop::Notice& n) {
  if (!bus_.isConnected()) return fallback_->show(n);
  QStringList actions;
  if (n.app) {
    // The "default" key is the click on the notification body; services that show action labels
    // show it as "Open".
    actions << DEFAULT_KEY << QStringLiteral("Open");
    for (auto& [key, label] : actions_of(n.category.value_or(""))) actions << q(key) << q(label);
  }
  QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("purlow")}};
  // A question is held until the user answers it: it must not time out.
  bool question = n.category == "ask";
  if (question) hints[QStringLiteral("resident")] = true;
  auto call = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, QStringLiteral("Notify"));
  // Notify's arguments in order: app name, replaces-id 0 (a new notification), icon name, summary,
  // body, actions, hints, then the timeout, where 0 means never expire and -1 leaves it to the
  // server.
  call << q(build::PRODUCT) << uint(0) << QStringLiteral("purlow") << q(n.title)
       << q(*markup_ ? escape(n.body) : n.body) << actions << hints << int(question ? 0 : -1);
  std::shared_ptr<Request> request;
  // Only notices with an app can be answered, so only they are tracked.
  if (n.app) request = std::make_shared<Request>(Request{n.id, question});
  // A question is listed before the reply so that `withdraw` can reach it while the call is still
  // in flight.
  if (request && question) questions_.push_back(request);
  when_answered(this, bus_.asyncCall(call), [this, n, request](QDBusPendingCallWatcher& w) {
    QDBusPendingReply<uint> reply = w;
    // A failed call also removes the question, so the fallback's copy is the only one left.
    if (reply.isError()) {
      std::erase(questions_, request);
      return fallback_->show(n);
    }
    if (!request) return;
    request->server = reply.value();
    if (!request->open) close(*request);  // withdrawn while on its way
    requests_[request->server] = request;
    // The map is ordered by the service's id, so the entry with the lowest id is dropped once
    // there are more than `KEPT` (256).
    if (requests_.size() > KEPT) requests_.erase(requests_.begin());
  });
}

void DBusNotifier::action_invoked(uint id, const QString& key) {
  auto it = requests_.find(id);
  // Ids from other programs' notifications, or ids already trimmed from the map, are ignored.
  if (it == requests_.end()) return;
  auto app = app_of(it->second->id);
  if (!app) return;
  // A click on the body of a withdrawn notice still goes through: it maps to
  // `shell::DEFAULT_ACTION` and only opens the app.
  if (!it->second->open && key != DEFAULT_KEY)
    return desktop::post(*app + ": that question was already answered or has ended; nothing was changed.");
  std::string action = key == DEFAULT_KEY ? shell::DEFAULT_ACTION : key.toStdString();
  answers_.send({std::move(action), std::move(*app)});
}

}  // namespace notify
