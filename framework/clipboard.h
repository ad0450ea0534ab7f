// The system clipboard, plain text only. The app installs the host's; tests
// and a headless app keep the one in memory.
#pragma once

#include <optional>
#include <string>

namespace fw {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(const std::string& text) = 0;
};

class MemoryClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return text_; }
  void write_text(const std::string& text) override { text_ = text; }

 private:
  std::optional<std::string> text_;
};

}  // namespace fw
