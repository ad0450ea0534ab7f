// The app's end of the link to PurlowFilter: frames over the daemon's Unix
// socket. The bridge module drives it on its own thread; end of stream or an
// error is the invalidation of the link.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "link/frame.h"

namespace bridge {

class LinkClient {
 public:
  // Connects to the socket at `path` and waits for the daemon's greeting,
  // before which the app must not write. The socket and the process serving
  // it must belong to `owner` (root for the installed daemon): a socket
  // another user put there would hear the rules and answer with made-up
  // events. A daemon that closes instead of greeting refused this program.
  static fw::Result<std::unique_ptr<LinkClient>> connect(const std::string& path, uid_t owner = 0);
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // Any thread.
  fw::Result<void> send(frame::Kind kind, std::string_view payload);
  // Waits for the next frame. none once the link has ended: end of stream,
  // an error, or a frame the codec refuses.
  std::optional<frame::Frame> receive();
  // Makes `receive` give up (and the link end) after `seconds` of silence.
  void wait_at_most(time_t seconds);
  // Ends the link from any thread; a waiting `receive` returns none.
  void close();

 private:
  explicit LinkClient(int fd) : fd_(fd) {}

  int fd_;
  std::mutex write_;
  frame::Reader reader_;
};

}  // namespace bridge
