// Not a benchmark: the least an app with a window open costs on this desktop
// while it reads the interface counters once a second, as the app's counter
// tick does. app_figures.sh measures it beside the app in each run, so that
// the app's idle figure can be read against what a wake a second costs on a
// machine as loaded as it then is.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {

class Blank : public QRasterWindow {
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  Blank window;
  window.resize(1000, 680);
  window.show();
  int counters = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
  if (counters < 0) return 1;
  char buffer[16384];
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { (void)!pread(counters, buffer, sizeof buffer, 0); });
  tick.start(1000);
  return app.exec();
}
