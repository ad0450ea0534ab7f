// Notifications on the desktop: the freedesktop notification service over
// D-Bus, with the firewall's answers as action buttons. An answer comes back
// as (action identifier, app) on the answers channel.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "shell/launch.h"

namespace notify {

// The buttons of a category, as (action identifier, label), in order.
std::vector<std::pair<std::string, std::string>> actions_of(std::string_view category);
// The app named by a request identifier: the text after the first U+001F, up
// to the next one; none without one or when that text is empty.
std::optional<std::string> app_of(std::string_view request_id);
// `text` with the characters that markup reads ("&", "<", ">", quotes) escaped.
std::string escape(std::string_view text);

// Posts to "org.freedesktop.Notifications" on `bus`. Calls never wait for the
// service: the capabilities are asked once, and notices wait for that answer.
// Without a service (or a bus) a notice goes to `fallback` (by default a
// standard-error line naming which is missing). A notice with an app carries
// "Open" for a click on it; a firewall question stays until it is withdrawn,
// and until then its answer counts even after the server closed it (from its
// history). An answer to a withdrawn question does nothing and says so.
class DBusNotifier final : public QObject, public desktop::Notifier {
  Q_OBJECT

 public:
  DBusNotifier(QDBusConnection bus, shell::Answers::Sender answers, desktop::Notifier* fallback = nullptr);
  // Any thread: the call itself goes out on the notifier's thread.
  void show(const desktop::Notice& n) override;
  // Any thread.
  void withdraw(const std::string& app) override;
  // The notifier's thread; waits for the service (a second at most),
  // handling events but not input meanwhile.
  void withdraw_all() override;
  // Whether a notification service answered; true until the first answer says otherwise.
  bool reaches_desktop() const override { return served_.load(); }

 private slots:
  void action_invoked(uint id, const QString& key);

 private:
  // A notice with an app, as sent: its question is open until withdrawn.
  struct Request {
    std::string id;  // ours
    bool question;
    bool open = true;
    uint32_t server = 0;  // the service's id, 0 until it answered
  };
  void capabilities_known(bool markup);
  void send(const desktop::Notice& n);
  void close(const Request& r, bool wait = false);

  QDBusConnection bus_;
  shell::Answers::Sender answers_;
  desktop::StderrNotifier no_bus_{"no session bus for notifications"};
  desktop::StderrNotifier no_service_{"no notification service on the session bus"};
  desktop::Notifier* fallback_;
  std::optional<bool> markup_;  // none until the service answered
  std::atomic<bool> served_{true};
  std::deque<desktop::Notice> waiting_;
  // The service's id → our request id, kept after the notice closed; the
  // oldest go beyond `KEPT`.
  static constexpr size_t KEPT = 256;
  std::map<uint32_t, std::shared_ptr<Request>> requests_;
  std::vector<std::shared_ptr<Request>> questions_;  // open ones, sent or on the way
};

}  // namespace notify
