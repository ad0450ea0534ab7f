#include "net.h"

namespace net {

std::atomic<bool> BITS{false};

}  // namespace net
