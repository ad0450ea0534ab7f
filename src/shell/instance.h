// One running app per user: the lock file "purlow.lock" in the data folder,
// and the session-bus name through which a second launch asks the running
// app to show its main window before it exits.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <functional>

namespace instance {

enum class Lock { Taken, Held, Unavailable };
// Creates "purlow.lock" and holds an exclusive lock on it for the life of the
// process; Held when another process has it.
Lock take_lock();

// Asks the running app to open its main window; false when none answers.
bool ask_to_open(QDBusConnection bus);

// The running app's side: `open` runs for every ask of a client of the same
// user. Owns the name while it lives.
class Listener final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.purlow.app.Instance")

 public:
  Listener(QDBusConnection bus, std::function<void()> open);
  ~Listener() override;
  // Whether the name was taken.
  bool serving() const { return serving_; }

 public slots:
  void Open();

 private:
  QDBusConnection bus_;
  std::function<void()> open_;
  bool serving_ = false;
};

}  // namespace instance
