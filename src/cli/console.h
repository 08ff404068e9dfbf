#pragma once

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <functional>

#include "core/ports.h"

// A logger's or a profile's text as it may reach a terminal or a log: every
// control character (C0, DEL, and C1 U+0080..U+009F) and every byte that is
// not valid UTF-8 is written as an escape (\n, \r, \t, \x1b, \u009b, \xff),
// so it can neither move the cursor, retitle the window nor forge a line.
// Valid UTF-8 (the Chinese messages among it) is kept as it is.
std::string TerminalText(std::string_view text);

// The commands without a window: what the window would show in a message box
// goes to standard error as lines, in the same words. The receive thread may
// raise messages too, so lines are written whole under a lock. A line's own
// line breaks ("\n", "\r\n") stay, as the tool's messages have them; every
// other control character is escaped as TerminalText does. Text from a logger
// is passed through TerminalText before it is put into a line, so that its
// line breaks are escaped too.
class ConsoleMessages : public MessagePort {
 public:
  // A null `out` keeps the messages to itself (shown() and last() still tell).
  explicit ConsoleMessages(std::FILE* out = stderr) : out_(out) {}
  // One logger's console in a run that serves several: every line goes to
  // `shared` with the logger's name in front of it (escaped as
  // TerminalText does); shown() and last() tell this logger's messages only.
  ConsoleMessages(ConsoleMessages& shared, std::string_view name)
      : out_(nullptr), shared_(&shared) {
    rename(name);
  }
  // The name put in front of the lines from now on (the device ID becomes
  // known only once the logger has been read).
  void rename(std::string_view name);
  void show(std::string_view text, MessageIcon icon = MessageIcon::Warning) override;
  // A line of progress or a summary, kept apart from other threads' lines.
  void line(std::string_view text);

  // Warnings shown so far, and the last one: a command tells a failure by
  // them. A box without the warning icon (a disk being mounted) is news only.
  std::size_t shown() const;
  std::string last() const;

 private:
  std::FILE* out_;
  ConsoleMessages* shared_ = nullptr;
  mutable std::mutex mutex_;
  std::string name_;  // with shared_
  std::size_t shown_ = 0;
  std::string last_;
};

// Ctrl+C, SIGTERM and SIGHUP become a request to stop that the command reads
// between its passes. The signals are blocked in the creating thread and in
// every thread it starts afterwards, and taken through a signalfd, so no
// handler and no process-wide flag is needed. Create it before any thread.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once one of the signals has come; it stays true.
  bool requested();
  // Waits up to `milliseconds` for one of the signals; requested() after.
  // Every wait of a run that could last is cut into such waits.
  bool waitFor(int milliseconds);
  // The signal that came; 0 before one has.
  int signal() const { return signal_.load(std::memory_order_acquire); }
  // How many of the signals have come so far.
  int count();
  // A descriptor that polls readable once a signal came; -1 without one.
  int pollFd() const { return watcher_.joinable() ? raised_ : fd_; }
  // Waits up to `milliseconds` for a signal beyond the first `seen`; true
  // when one came. For a run that goes on after a first signal.
  bool waitForMore(int milliseconds, int seen);

  // For waits this class cannot cut into (a logger's answer inside a pass):
  // a thread takes the signals as they come and calls `onStop` from there at
  // once; `onStop` may only touch atomics. unwatch() (and the destructor)
  // stops and joins it, so call it before what `onStop` touches goes.
  void watch(std::function<void()> onStop);
  void unwatch();

 private:
  int fd_ = -1;
  int raised_ = -1;  // while watching: an eventfd, readable once a signal came
  int quit_ = -1;    // while watching: an eventfd that ends the watcher
  // Stored by the watcher with release, loaded with acquire; before watch()
  // and after unwatch() only the creating thread touches them.
  std::atomic<bool> requested_{false};
  std::atomic<int> signal_{0};
  std::atomic<int> count_{0};  // as requested_
  std::thread watcher_;
  sigset_t previous_{};
};
