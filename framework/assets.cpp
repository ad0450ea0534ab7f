/*
 * Stores the source as a private application-wide value; assets gives null until set_assets has
 * run.
 */
#include "assets.h"

#include "app.h"

namespace fw {

namespace {
struct Installed {
  std::shared_ptr<const AssetSource> source;
};
}  // namespace

void set_assets(App& app, std::shared_ptr<const AssetSource> source) { app.global<Installed>().source = std::move(source); }

const AssetSource* assets(App& app) {
  auto* i = app.try_global<Installed>();
  return i ? i->source.get() : nullptr;
}

}  // namespace fw
