// The kernel's interface list in the routing-message layout that the counter
// code walks: one interface record per interface, each followed by its
// link-level address record holding the name. On Linux the records are built
// from /proc/net/dev (64-bit counters) and the flags in /sys/class/net.
#pragma once

#include "platform/kept_file.h"
#include "platform/seam.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>

namespace platform {

// Layout of one interface record (native byte order).
namespace iflist {
inline constexpr size_t LENGTH = 0;   // u16 message length
inline constexpr size_t VERSION = 2;  // u8
inline constexpr size_t TYPE = 3;     // u8 message type
inline constexpr size_t FLAGS = 8;    // u32 interface flags
inline constexpr size_t INDEX = 12;   // u16 interface index
inline constexpr size_t IBYTES = 96;  // u64 bytes received
inline constexpr size_t OBYTES = 104; // u64 bytes sent
inline constexpr size_t HEADER = 160;
inline constexpr uint8_t INFO2 = 18;  // the interface record's type
inline constexpr uint32_t LOOPBACK = 0x8;
// In the link-level address record that follows the header.
inline constexpr size_t NAME_LENGTH = 5;  // u8
inline constexpr size_t NAME = 8;
}  // namespace iflist

class InterfaceList {
 public:
  virtual ~InterfaceList() = default;
  // The sysctl contract: without a buffer, *size becomes the size needed; with
  // one, at most *size bytes are written and *size becomes the count written.
  // 0 on success, -1 on failure (a buffer too small included).
  virtual int read(void* buffer, size_t* size) = 0;
};

// Reads /proc/net/dev (kept open: the tick reads it every second) once per
// size query and keeps that table for the fill that follows it. The flags (only the loopback bit matters) are read from
// sysfs once per interface name.
class LinuxInterfaceList final : public InterfaceList {
 public:
  int read(void* buffer, size_t* size) override;

 private:
  std::optional<std::string> build();

  std::mutex m_;
  KeptFile dev_{"/proc/net/dev"};
  std::optional<std::string> kept_;
  std::unordered_map<std::string, uint32_t> flags_;
};

// The records for the text of /proc/net/dev; `flags_of(name)` gives an
// interface's flags.
std::string iflist_from_proc(std::string_view proc_net_dev, const std::function<uint32_t(std::string_view)>& flags_of);

// The process's interface list: the system's unless a test installs another.
Seam<InterfaceList>& interface_list_seam();
inline InterfaceList& interface_list() { return interface_list_seam().get(); }

using ScopedInterfaceList = Scoped<InterfaceList, interface_list_seam>;

}  // namespace platform
