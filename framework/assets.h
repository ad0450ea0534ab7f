// The application's asset source: bytes by path, and listing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class App;

// Bytes that are either borrowed from constant data or owned.
class Bytes {
 public:
  static Bytes borrowed(std::string_view data) { return Bytes(data, nullptr); }
  static Bytes owned(std::string data) {
    auto s = std::make_shared<const std::string>(std::move(data));
    return Bytes(*s, s);
  }
  std::string_view view() const { return view_; }
  bool is_borrowed() const { return owner_ == nullptr; }

 private:
  Bytes(std::string_view v, std::shared_ptr<const std::string> o) : view_(v), owner_(std::move(o)) {}
  std::string_view view_;
  std::shared_ptr<const std::string> owner_;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<Bytes> load(std::string_view path) const = 0;
  virtual std::vector<std::string> list(std::string_view path) const = 0;
};

// The source installed on the application (none until one is set).
void set_assets(App& app, std::shared_ptr<const AssetSource> source);
const AssetSource* assets(App& app);

}  // namespace fw
