#include "term/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "term/key_decoder.h"
#include "term/terminal_restore.h"

namespace ql {
namespace {

// Long enough for a terminal's key sequence to arrive whole, short enough
// that a lone Escape feels immediate.
constexpr int kEscapeTimeoutMs = 25;

}  // namespace

KeyReader::Input KeyReader::Wait(int timeoutMs) {
  for (;;) {
    const int notices = onResize_ ? ResizeNoticeFd() : -1;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {notices, POLLIN, 0}};
    const int n = poll(fds, notices >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Input::End;
    if (n == 0) return Input::Timeout;
    if (notices >= 0 && (fds[1].revents & POLLIN)) {
      if (TakeResizeNotice()) onResize_();
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      unsigned char byte;
      const ssize_t got = ::read(fd_, &byte, 1);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return Input::End;
      pending_ += static_cast<char>(byte);
      return Input::Byte;
    }
    if (fds[0].revents & POLLNVAL) return Input::End;
  }
}

std::optional<int> KeyReader::Next() {
  if (queued_ >= 0) {
    const int key = queued_;
    queued_ = -1;
    return key;
  }
  for (;;) {
    if (pending_.empty()) {
      if (ended_ || Wait(-1) == Input::End) {
        ended_ = true;
        return std::nullopt;
      }
      continue;
    }
    KeyDecode d = DecodeKey(pending_, ended_, utf8_);
    if (d.needMore) {
      const Input in = Wait(kEscapeTimeoutMs);
      if (in == Input::Byte) continue;
      if (in == Input::End) ended_ = true;
      d = DecodeKey(pending_, true, utf8_);
    }
    pending_.erase(0, d.consumed);
    if (d.count == 0) continue;
    if (d.count == 2) queued_ = d.keys[1];
    return d.keys[0];
  }
}

}  // namespace ql
