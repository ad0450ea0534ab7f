#include "link/frame.h"

#include <algorithm>

namespace frame {

namespace {

bool known(uint8_t k) { return k >= static_cast<uint8_t>(Kind::hello) && k <= static_cast<uint8_t>(Kind::in_force); }

// What one read of a socket may bring beyond a frame's end.
constexpr size_t kReadSlack = 1u << 16;

uint32_t length_at(const std::string& buf, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(buf[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

std::string encode(Kind kind, std::string_view payload) {
  std::string out;
  out.reserve(kHeader + payload.size());
  auto n = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
  return out;
}

bool Reader::feed(std::string_view bytes) {
  if (broken_) return false;
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  // A large frame is given its room at once, not by doubling (which would
  // leave up to twice its size behind), with a read's worth more for the
  // start of the frame after it.
  if (!in_stream_ && start_ == 0 && buf_.size() < kHeader && buf_.size() + bytes.size() >= kHeader) {
    std::string head = buf_ + std::string(bytes.substr(0, kHeader - buf_.size()));
    size_t n = length_at(head, 0);
    bool streamed = streamed_ && static_cast<uint8_t>(head[4]) == static_cast<uint8_t>(*streamed_);
    if (n <= limit_ && n > kKeptBuffer && !streamed) buf_.reserve(kHeader + n + kReadSlack);
  }
  buf_.append(bytes);
  return check_header();
}

bool Reader::check_header() {
  if (in_stream_ || buf_.size() - start_ < kHeader) return true;
  if (length_at(buf_, start_) > limit_ || !known(static_cast<uint8_t>(buf_[start_ + 4]))) {
    broken_ = true;
    buf_.clear();
    buf_.shrink_to_fit();
    start_ = 0;
  }
  return !broken_;
}

std::optional<Frame> Reader::next_piece() {
  size_t n = std::min(streaming_, buf_.size() - start_);
  if (n == 0 && streaming_ > 0) return std::nullopt;
  Frame f{*streamed_, buf_.substr(start_, n), streaming_ > n};
  start_ += n;
  streaming_ -= n;
  in_stream_ = streaming_ > 0;
  compact();
  check_header();  // the header of the next frame may be here already
  return f;
}

void Reader::compact() {
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > (1u << 16) && start_ * 2 > buf_.size()) {
    buf_.erase(0, start_);  // keep the buffer from creeping forward forever
    start_ = 0;
  }
}

std::optional<Frame> Reader::next() {
  if (broken_) return std::nullopt;
  if (in_stream_) return next_piece();
  if (buf_.size() - start_ < kHeader) return std::nullopt;
  size_t n = length_at(buf_, start_);
  if (streamed_ && static_cast<uint8_t>(buf_[start_ + 4]) == static_cast<uint8_t>(*streamed_)) {
    start_ += kHeader;
    streaming_ = n;
    in_stream_ = true;
    return next_piece();
  }
  if (buf_.size() - start_ - kHeader < n) return std::nullopt;
  Frame f{static_cast<Kind>(buf_[start_ + 4]), {}};
  if (start_ == 0 && buf_.capacity() > kKeptBuffer && buf_.size() - kHeader - n <= kKeptBuffer) {
    // The buffer starts with this large frame: it becomes the payload, and
    // what came after it (the start of the next frames) a buffer of its own.
    std::string rest = buf_.substr(kHeader + n);
    buf_.resize(kHeader + n);
    buf_.erase(0, kHeader);
    f.payload = std::move(buf_);
    buf_ = std::move(rest);
    check_header();  // the header of the next frame may be here already
    return f;
  }
  f.payload = buf_.substr(start_ + kHeader, n);
  start_ += kHeader + n;
  if (buf_.capacity() > kKeptBuffer && buf_.size() - start_ <= kKeptBuffer) {
    buf_ = buf_.substr(start_);  // the rest in a buffer of its own size: the large one goes
    start_ = 0;
  } else {
    compact();
  }
  check_header();  // the header of the next frame may be here already
  return f;
}

}  // namespace frame
