/*
 * Runs the update flow around a Setup that the asynchronous steps share. offer decides whether to
 * check at all and spawns update::check. answer_check turns the result into an alert through
 * Setup::ask, and pressing its first button calls install. install spawns download_and_install,
 * which downloads, verifies the signature and installs into install_dir; on success it relaunches
 * the new binary, which waits on this pid, and then quits. The Setup is held as a shared_ptr to
 * const, so every spawned lambda and answer callback keeps it alive until the last of them has
 * run.
 */
#include "shell/updater.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "build_settings.h"
#include "platform/desktop.h"

namespace updater {

namespace {

using Shared = std::shared_ptr<const Setup>;

// The alert has a single "OK" button and an answer callback that does nothing, so it only informs.
void tell(fw::App& app, const Shared& s, std::string title, std::string message) {
  s->ask(app, {std::move(title), std::move(message), {"OK"}}, [](fw::App&, std::optional<size_t>) {});
}

// A failed step: the sentence the user is told, with the tools' own words
// for it in the log.
fw::Error failed(std::string said, const fw::Error& detail) {
  // The tools' full message goes only to stderr; the returned error carries just the user's
  // sentence.
  std::fprintf(stderr, "Purlow: update failed: %s\n", detail.message.c_str());
  return fw::err(std::move(said));
}

fw::Result<std::string> download_and_install(const Setup& s, const update::Release& release) {
  // Checked here as well because a manual offer from a copy that is not installed still checks,
  // and can reach this point once the user presses Install.
  if (!s.installed) return fw::err("This copy of Purlow is not installed, so it cannot replace itself.");
  auto archive = update::download(s.config, release);
  if (!archive)
    return failed("The update could not be downloaded. Check your internet connection and try again later.",
                  archive.error());
  // Verification runs on the downloaded archive before update::install, so an archive that fails
  // the check is never installed.
  if (auto checked = update::verify(s.config, release, *archive); !checked)
    return failed("The downloaded update did not pass its signature check, so it was not installed.", checked.error());
  // The install's own reasons are written for the user already.
  auto done = update::install(std::move(*archive), s.install_dir, s.config.tool);
  if (!done) return failed(done.error().message, done.error());
  // On success the value is the folder of the new install; the completion in install appends
  // "/bin/purlow" to it for the relaunch.
  return done;
}

void install(fw::App& app, const Shared& s, update::Release release) {
  // spawn takes the work and a completion that receives its Result together with the App; both
  // lambdas capture `s`, so the Setup outlives this call.
  app.spawn([s, release = std::move(release)] { return download_and_install(*s, release); },
      [s](fw::Result<std::string> done, fw::App& a) {
        if (!done) {
          // A failed install does not quit: the running version stays, and the message goes out
          // through desktop::post.
          desktop::post("Couldn't install the update. " + done.error().message);
          return;
        }
        // The app quits either way; a restart that cannot start leaves the
        // new version for the user to open.
        if (auto started = update::relaunch(*done + "/bin/purlow", s->pid); !started)
          std::fprintf(stderr, "Purlow: %s\n", started.error().message.c_str());
        s->quit(a);
      });
}

void answer_check(fw::App& app, const Shared& s, bool manual, fw::Result<std::optional<update::Release>> checked) {
  const std::string current = s->config.version;
  // An automatic check that fails returns silently, neither logged nor shown; only a manual one
  // reports it.
  if (!checked) {
    if (!manual) return;
    std::fprintf(stderr, "update check failed: %s\n", checked.error().message.c_str());
    tell(app, s, "Couldn't check for updates", "Check your internet connection and try again.");
    return;
  }
  if (!checked->has_value()) {
    if (manual) tell(app, s, "You're up to date", fmt::format("{} {} is the latest version.", build::PRODUCT, current));
    return;
  }
  update::Release release = std::move(**checked);
  Alert alert{fmt::format("{} {} is available", build::PRODUCT, release.version),
              fmt::format("You have {}. Install it and restart {}?", current, build::PRODUCT),
              {"Install", "Later"}};
  s->ask(app, std::move(alert), [s, release = std::move(release)](fw::App& a, std::optional<size_t> pressed) mutable {
    // Buttons are indexed 0 "Install" and 1 "Later". Index 1, dismissal and nullopt (no window)
    // all do nothing; only 0 installs.
    if (pressed == size_t{0}) install(a, s, std::move(release));
  });
}

}  // namespace

Setup standard(Ask ask, std::function<void(fw::App&)> quit) {
  update::Config config;
  config.endpoint = build::MANIFEST_URL;
  config.pubkey = build::UPDATE_PUBKEY;
  config.version = build::VERSION;
  config.target = build::UPDATE_TARGET;
  // The update tool lies in the install folder beside the app.
  config.tool = std::string(build::INSTALL_DIR) + "/libexec/purlow/purlow-update";
  // The package installs under /usr; a copy under a user's folder updates itself.
  bool packaged = desktop::bundled() && std::string_view(build::INSTALL_DIR) == "/usr";
  // installed is desktop::bundled() itself, and packaged needs bundled too, so a packaged Setup is
  // always also an installed one.
  return {std::move(ask),      std::move(quit), std::move(config), build::INSTALL_DIR, ::getpid(), desktop::bundled(),
          packaged};
}

void offer(fw::App& app, bool manual, Setup setup) {
  // Automatic checks stop here in any copy that is uninstalled or packaged; manual ones always go
  // on.
  if (!manual && (!setup.installed || setup.packaged)) return;
  auto s = std::make_shared<const Setup>(std::move(setup));
  // Only a manual request reaches this alert, since automatic offers from packaged copies returned
  // above; no check is spawned.
  if (s->packaged)
    return tell(app, s, "Updates come from your system",
                fmt::format("This copy of {} was installed as a package: your system's package manager updates it.",
                            build::PRODUCT));
  app.spawn([s] { return update::check(s->config); },
            [s, manual](fw::Result<std::optional<update::Release>> checked, fw::App& a) {
              answer_check(a, s, manual, std::move(checked));
            });
}

}  // namespace updater
