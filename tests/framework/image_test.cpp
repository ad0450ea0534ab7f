// Decoding images held in memory: PNGs by the built-in reader alone, other
// formats by whatever reader knows them, and a PNG straight at a smaller size;
// a window's menu bar drawn without Qt's image plugins.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMouseEvent>
#include <QWindow>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/actions.h"
#include "framework/harness.h"
#include "framework/host.h"
#include "framework/image.h"

namespace {

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(image)) << format;
  return bytes.toStdString();
}

QImage quarters() {
  QImage img(64, 32, QImage::Format_ARGB32);
  img.fill(Qt::red);
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) img.setPixel(x, y, qRgb(0, 0, 255));
  return img;
}

// A 4 x 2 PNG, red on the left half and blue on the right, made by hand: Qt's
// own PNG writer asks every image plugin first, loading them all.
std::string small_png() {
  static const char bytes[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x02"
      "\x08\x02\x00\x00\x00\xf0\xca\xea\x34\x00\x00\x00\x13\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x00"
      "\x44\x60\xe2\x3f\x03\x32\x07\x00\x67\xb2\x07\xf9\xf7\x92\x56\x82\x00\x00\x00\x00\x49\x45\x4e\x44"
      "\xae\x42\x60\x82";
  return std::string(bytes, sizeof bytes - 1);
}

// Whether any of Qt's image format plugins is loaded into this process.
bool image_plugins_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("/imageformats/") != std::string::npos;
}

TEST(DecodeImage, PngsAreReadWithoutLoadingTheImagePlugins) {
  fw::harness::start_qt();
  // ctest runs each test in a process of its own; run together, an earlier
  // test may have loaded the plugins already.
  if (image_plugins_loaded()) GTEST_SKIP() << "the image plugins were loaded before this test";
  QImage got = fw::decode_image(small_png());
  EXPECT_FALSE(image_plugins_loaded());
  ASSERT_EQ(got.size(), QSize(4, 2));
  EXPECT_EQ(got.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(got.pixel(3, 1), qRgb(0, 0, 255));
}

TEST(DecodeImage, OtherFormatsAndScaledSizes) {
  fw::harness::start_qt();
  struct Case {
    const char* what;
    std::string bytes;
    QSize scaled, size;
  } cases[] = {
      {"a bitmap", encoded(quarters(), "bmp"), {}, {64, 32}},
      {"a PNG at half size", encoded(quarters(), "png"), {32, 16}, {32, 16}},
      {"a bitmap at half size", encoded(quarters(), "bmp"), {32, 16}, {32, 16}},
      {"not an image", std::string(100, 'x'), {}, {}},
      {"a cut PNG", encoded(quarters(), "png").substr(0, 40), {}, {}},
  };
  for (const auto& c : cases) {
    QImage got = fw::decode_image(c.bytes, c.scaled);
    if (c.size.isEmpty()) {
      EXPECT_TRUE(got.isNull()) << c.what;
      continue;
    }
    ASSERT_EQ(got.size(), c.size) << c.what;
    EXPECT_EQ(QColor(got.pixel(2, 2)), QColor(Qt::red)) << c.what;
    EXPECT_EQ(QColor(got.pixel(c.size.width() - 2, c.size.height() - 2)), QColor(Qt::blue)) << c.what;
  }
}

// A window's menu bar and its open menu are drawn without loading the image
// plugins (Qt's reading of an image file asks each plugin first).
TEST(MenuBar, IsDrawnWithoutTheImagePlugins) {
  fw::harness::start_qt();
  if (image_plugins_loaded()) GTEST_SKIP() << "the image plugins were loaded before this test";
  fw::harness::TestApp t;
  fw::set_menus(t.app, {{"File", {{"Open", "open"}, {"", ""}, {"Quit", "quit"}}}, {"Help", {{"About", "about"}}}});
  fw::WindowOptions options;
  options.size = {200, 100};
  options.menu_bar = true;
  options.title = "with a bar";
  fw::open_window(t.app, options, [](fw::Window&, fw::App&) {
    return std::make_shared<fw::FnView>([](fw::Window&, fw::App&) { return fw::div(); });
  });
  QWindow* window = fw::harness::shown_window("with a bar");
  ASSERT_NE(window, nullptr);
  fw::harness::grab(window);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 5), window->mapToGlobal(QPointF(10, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QWindow* menu = fw::harness::shown_window();
  ASSERT_NE(menu, window) << "no menu opened";
  fw::harness::grab(menu);
  EXPECT_FALSE(image_plugins_loaded());
}

}  // namespace
