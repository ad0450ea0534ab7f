// Registering font files: a file the system holds with the same bytes is read
// from there, so the copy in memory is never touched.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <span>
#include <string>
#include <vector>

#include "framework/harness.h"
#include "framework/text.h"

namespace {

const std::string MONO = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";

std::string sha256_of(const std::string& path) {
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

TEST(Fonts, ASystemCopyWithTheSameBytesIsReadInsteadOfTheBytesInMemory) {
  fw::harness::start_qt();
  // Not a font: registering these bytes fails, so a success came from the copy.
  static const std::vector<unsigned char> junk(4096, 0x5a);
  struct Case {
    const char* what;
    std::string copy, sha256;
    bool registered;
  } cases[] = {
      {"the same bytes", MONO, sha256_of(MONO), true},
      {"other bytes", MONO, std::string(64, '0'), false},
      {"no such file", "/nonexistent/JetBrainsMono-Regular.ttf", sha256_of(MONO), false},
      {"no copy named", "", sha256_of(MONO), false},
  };
  for (const auto& c : cases) {
    const fw::FontFile file{junk, c.copy, c.sha256};
    auto families = fw::register_fonts(std::span(&file, 1));
    ASSERT_EQ(families.ok(), c.registered) << c.what;
    if (c.registered) {
      EXPECT_EQ(*families, std::vector<std::string>{"JetBrains Mono"}) << c.what;
    }
  }
}

TEST(Fonts, BytesInMemoryServeWhenNoCopyMatches) {
  fw::harness::start_qt();
  QFile f(QString::fromStdString(MONO));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Borrowed for as long as the process runs, like the bundled fonts.
  static const QByteArray bytes = f.readAll();
  const fw::FontFile file{{reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size())},
                          "/nonexistent/JetBrainsMono-Regular.ttf", sha256_of(MONO)};
  auto families = fw::register_fonts(std::span(&file, 1));
  ASSERT_TRUE(families.ok());
  EXPECT_EQ(*families, std::vector<std::string>{"JetBrains Mono"});
}

}  // namespace
