#include "cli/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/codepage.h"

namespace {

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// `keepLineBreaks`: "\n" and "\r\n" are written as they are.
std::string Escaped(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = Utf8CharLength(text);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    // Only one- and two-byte characters can be controls (C0, DEL, C1); the
    // code point matters only for those.
    uint32_t code = static_cast<uint8_t>(text[0]);
    if (length == 2) code = (code & 0x1Fu) << 6 | (static_cast<uint8_t>(text[1]) & 0x3Fu);
    if (length > 2) code = 0x800;
    const bool lineBreak = code == '\n' || (code == '\r' && text.size() > 1 && text[1] == '\n');
    if (keepLineBreaks && lineBreak) {
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      AppendHex(out, "\\x", code, 2);
    } else if (code >= 0x80 && code <= 0x9F) {
      AppendHex(out, "\\u", code, 4);
    } else {
      out.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string TerminalText(std::string_view text) { return Escaped(text, false); }

void ConsoleMessages::show(std::string_view text, MessageIcon icon) {
  if (icon == MessageIcon::Warning) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shown_;
    last_ = std::string(text);
  }
  line(text);
}

std::size_t ConsoleMessages::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::string ConsoleMessages::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void ConsoleMessages::rename(std::string_view name) {
  std::string safe = TerminalText(name);
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(safe);
}

void ConsoleMessages::line(std::string_view text) {
  if (shared_) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      name = name_;
    }
    // Each line of a message carries the name, so that one logger's lines
    // can be picked out of the run's.
    std::string named;
    for (;;) {
      const std::size_t end = text.find('\n');
      named.append(name).append(": ").append(text.substr(0, end));
      if (end == std::string_view::npos) break;
      named.push_back('\n');
      text.remove_prefix(end + 1);
    }
    shared_->line(named);
    return;
  }
  if (!out_) return;
  const std::string safe = Escaped(text, true);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(safe.data(), 1, safe.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

StopSignals::StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &previous_);
  fd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without the descriptor the signals end the process as usual.
  if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

StopSignals::~StopSignals() {
  unwatch();
  if (fd_ >= 0) ::close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// One signal from the signalfd, or 0 when none is pending.
int TakeSignal(int fd) {
  signalfd_siginfo info{};
  ssize_t n;
  do n = ::read(fd, &info, sizeof info);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace

bool StopSignals::requested() {
  // While watching, the watcher reads the descriptor.
  if (fd_ >= 0 && !watcher_.joinable()) {
    while (const int s = TakeSignal(fd_)) {
      if (!requested_.load(std::memory_order_acquire)) signal_.store(s, std::memory_order_release);
      count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      requested_.store(true, std::memory_order_release);
    }
  }
  return requested_.load(std::memory_order_acquire);
}

int StopSignals::count() {
  requested();
  return count_.load(std::memory_order_acquire);
}

bool StopSignals::waitForMore(int milliseconds, int seen) {
  if (fd_ < 0) {
    ::poll(nullptr, 0, milliseconds);
    return false;
  }
  const bool watching = watcher_.joinable();
  if (watching) {
    // The watcher counts a signal before it raises the event, so one that
    // comes after this drain is either counted below or wakes the poll.
    eventfd_t drained = 0;
    ::eventfd_read(raised_, &drained);
  }
  if (count() > seen) return true;
  pollfd watch{watching ? raised_ : fd_, POLLIN, 0};
  while (::poll(&watch, 1, milliseconds) < 0 && errno == EINTR) {
  }
  return count() > seen;
}

bool StopSignals::waitFor(int milliseconds) {
  if (requested() || fd_ < 0) {
    // Without the descriptor a signal ends the process; only the time passes.
    if (!requested_.load(std::memory_order_acquire)) ::poll(nullptr, 0, milliseconds);
    return requested_.load(std::memory_order_acquire);
  }
  pollfd watch{watcher_.joinable() ? raised_ : fd_, POLLIN, 0};
  while (::poll(&watch, 1, milliseconds) < 0 && errno == EINTR) {
  }
  return requested();
}

void StopSignals::watch(std::function<void()> onStop) {
  if (fd_ < 0 || watcher_.joinable()) return;
  raised_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  quit_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (raised_ < 0 || quit_ < 0) {
    unwatch();  // closes what was made; the signals are still read between passes
    return;
  }
  // Started after the signals were blocked here, so it has them blocked too.
  watcher_ = std::thread([this, onStop = std::move(onStop)] {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {quit_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int s = TakeSignal(fd_);
      if (s == 0) continue;
      count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      const bool first = !requested_.load(std::memory_order_acquire);
      if (first) {
        signal_.store(s, std::memory_order_release);
        requested_.store(true, std::memory_order_release);
      }
      ::eventfd_write(raised_, 1);
      if (first && onStop) onStop();
    }
  });
}

void StopSignals::unwatch() {
  if (watcher_.joinable()) {
    ::eventfd_write(quit_, 1);
    watcher_.join();
  }
  for (int* fd : {&raised_, &quit_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}
