/*
 * Prints messages to an output stream while counting warnings, and turns SIGINT, SIGTERM and
 * SIGHUP into a flag that a loop can poll or wait on. StopSignals blocks the three signals for the
 * calling thread and reads them from a non-blocking signalfd. Once a signal has been read,
 * requested() stays true and the signal number is kept. waitFor sleeps on the descriptor for at
 * most the given time, so a stop ends the wait early.
 */
#include "app/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

// Only warnings are counted and remembered. The lock is released before line() takes it again,
// which matters because std::mutex is not recursive.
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

void ConsoleMessages::line(std::string_view text) {
  if (!out_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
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
  if (fd_ >= 0) ::close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::requested() {
  if (requested_ || fd_ < 0) return requested_;
  signalfd_siginfo info{};
  ssize_t n;
  do n = ::read(fd_, &info, sizeof info);
  while (n < 0 && errno == EINTR);
  // A short or failed read, such as EAGAIN when no signal is pending, leaves the flag false, so
  // the next call reads again.
  requested_ = n == static_cast<ssize_t>(sizeof info);
  if (requested_) signal_ = static_cast<int>(info.ssi_signo);
  return requested_;
}

bool StopSignals::waitFor(int milliseconds) {
  if (requested() || fd_ < 0) {
    // Without the descriptor a signal ends the process; only the time passes.
    if (!requested_) ::poll(nullptr, 0, milliseconds);
    return requested_;
  }
  pollfd watch{fd_, POLLIN, 0};
  while (::poll(&watch, 1, milliseconds) < 0 && errno == EINTR) {
  }
  return requested();
}
