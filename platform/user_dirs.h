// The user's own folders as the desktop names them: the xdg-user-dirs file
// "~/.config/user-dirs.dirs", the file `xdg-user-dir` reads too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The folder `name` ("DOWNLOAD", "DOCUMENTS", …) in the text of a
// user-dirs.dirs file: its last XDG_{name}_DIR line, whose value in double
// quotes is "$HOME", "$HOME/…" (under `home`) or an absolute path, with
// backslash escapes as the shell reads them. Empty when the text names none.
std::string user_dir_in(std::string_view text, std::string_view name, const std::string& home);

// The user's configuration folder: XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; none when HOME is unset too.
std::optional<std::string> config_home();

// The download folder: the one `home`'s user-dirs.dirs file names, else
// `home`/Downloads.
std::string download_dir(const std::string& home);

}  // namespace desktop
