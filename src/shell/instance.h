// One running app per user: the lock file "purlow.lock" in the data folder,
// and the session-bus name through which a second launch asks the running
// app to show its main window before it exits.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>

namespace instance {

enum class Lock { Taken, Held, Unavailable };
// Creates "purlow.lock" and holds an exclusive lock on it for the life of the
// process; Held when another process has it.
Lock take_lock();

// The token the desktop gave this launch to bring a window forward with:
// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11), else empty.
QString launch_token();
// Asks the running app to open its main window, handing it `token`; false
// when none answers.
bool ask_to_open(QDBusConnection bus, const QString& token);
// Hands a second launch's token to the windowing system, so that the window
// opened next may come forward over others (Wayland's compositors refuse
// activation without one). A token of X11's is not handed on.
void use_token(const QString& token);

// The running app's side: `open` runs with the launch's token for every ask
// of a client of the same user. Owns the name while it lives.
class Listener final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.purlow.app.Instance")

 public:
  Listener(QDBusConnection bus, std::function<void(const QString&)> open);
  ~Listener() override;
  // Whether the name was taken.
  bool serving() const { return serving_; }

 public slots:
  void Open(const QString& token);

 private:
  QDBusConnection bus_;
  std::function<void(const QString&)> open_;
  bool serving_ = false;
};

}  // namespace instance
