#include "app/instance_guard.h"

#include "core/text.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kConfigurationLock = "_Configuration_";
constexpr const char* kCalibrationLock = "_Calibrate_";

// Why `st` (of `path`, not followed if a link) is no place for the locks,
// in words a person can act on; empty when it is.
std::string Distrust(const std::string& path, const struct stat& st, mode_t wanted, bool folder) {
  if (S_ISLNK(st.st_mode)) return Fill(Tr("{} is a symbolic link"), {path});
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return Fill(folder ? Tr("{} is not a folder") : Tr("{} is not a plain file"), {path});
  if (st.st_uid != ::geteuid())
    return Fill(Tr("{} belongs to user {}, not to user {}"),
                {path, std::to_string(st.st_uid), std::to_string(::geteuid())});
  if ((st.st_mode & 07777 & ~wanted) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Fill(Tr("{} has mode {}, open to other users"), {path, mode});
  }
  return {};
}

std::string Unreachable(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Opens a directory that only this user can reach: a real directory (not a
// symlink someone planted), owned by us, mode 0700. With `create` a missing
// directory is made so. Returns -1, with the reason in `why`, when the
// directory cannot be trusted.
int OpenPrivateDirectory(const std::string& path, bool create, std::string& why) {
  bool made = false;
  if (create) {
    if (::mkdir(path.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      why = Unreachable(path, errno);
      return -1;
    }
  }
  struct stat st {};
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    why = ::lstat(path.c_str(), &st) == 0 ? Distrust(path, st, 0700, true) : "";
    if (why.empty()) why = Unreachable(path, error);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    why = Unreachable(path, errno);
    ::close(fd);
    return -1;
  }
  // The umask may have taken bits off a directory we just made.
  if (made && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0)
    st.st_mode = (st.st_mode & ~07777) | 0700;
  why = Distrust(path, st, 0700, true);
  // Fewer bits than 0700 would not keep others out any better, and lock
  // files could not be made: only exactly 0700 is taken.
  if (why.empty() && (st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = path + " has mode " + mode + ", not 0700";
  }
  if (!why.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lock folder's descriptor, and in `path` which folder it is.
int OpenLockDirectory(const std::string& explicitDir, const UserLockRoots& roots,
                      std::string& path, std::string& why) {
  if (!explicitDir.empty()) {
    path = explicitDir;
    return OpenPrivateDirectory(path, true, why);
  }
  const std::string uid = std::to_string(::geteuid());
  // The session's runtime directory is taken only when it is a real
  // directory of ours with mode 0700; it is never made here.
  path = roots.runtime + "/" + uid;
  int fd = OpenPrivateDirectory(path, false, why);
  if (fd >= 0) return fd;
  why.clear();
  path = roots.fallback + "/thlogger-config-" + uid;
  return OpenPrivateDirectory(path, true, why);
}

enum class LockOutcome { Locked, HeldElsewhere, Unavailable };

// Opens the lock file `name` in `dirFd` and tries to lock it without waiting.
// On Locked, `fd` holds the lock; otherwise nothing is kept open. When the
// file is not ours to lock (a planted link, FIFO, another user's file or one
// others may write), Unavailable, with the reason in `why`.
LockOutcome TryLock(int dirFd, const std::string& dir, const char* name, int& fd,
                    std::string& why) {
  fd = -1;
  const std::string path = dir + "/" + name;
  // O_NONBLOCK keeps a FIFO in place of the file from stalling the open.
  int f = ::openat(dirFd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st {};
  if (f < 0) {
    const int error = errno;
    why = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? Distrust(path, st, 0600, false)
                                                                : "";
    if (why.empty()) why = Unreachable(path, error);
    return LockOutcome::Unavailable;
  }
  if (::fstat(f, &st) != 0) {
    why = Unreachable(path, errno);
    ::close(f);
    return LockOutcome::Unavailable;
  }
  why = Distrust(path, st, 0600, false);
  if (!why.empty()) {
    ::close(f);
    return LockOutcome::Unavailable;
  }
  int rc;
  do {
    rc = ::flock(f, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd = f;
    return LockOutcome::Locked;
  }
  int error = errno;
  ::close(f);
  if (error == EWOULDBLOCK) return LockOutcome::HeldElsewhere;
  why = Unreachable(path, error);
  return LockOutcome::Unavailable;
}

void Release(int fd) {
  // Unlock explicitly: a forked child may share the open file description,
  // and closing our descriptor alone would leave the lock with it.
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

InstanceGuard::InstanceGuard(UserLockRoots roots) : roots_(std::move(roots)) {}

InstanceGuard::InstanceGuard(std::string lockDir) : dir_(std::move(lockDir)) {}

InstanceGuard::~InstanceGuard() {
  if (configurationFd_ >= 0) Release(configurationFd_);
}

GuardResult InstanceGuard::acquire() {
  problem_.clear();
  std::string dirPath;
  const int dirFd = OpenLockDirectory(dir_, roots_, dirPath, problem_);
  // Without a place only we can reach, a second copy could not be kept out:
  // the tool does not run, rather than run unguarded.
  if (dirFd < 0) return GuardResult::Untrusted;

  // Our own lock first, so that a second copy is reported as such even
  // while the calibration tool runs too.
  if (configurationFd_ < 0) {
    int fd = -1;
    const LockOutcome own = TryLock(dirFd, dirPath, kConfigurationLock, fd, problem_);
    if (own != LockOutcome::Locked) {
      ::close(dirFd);
      return own == LockOutcome::HeldElsewhere ? GuardResult::ToolRunning : GuardResult::Untrusted;
    }
    configurationFd_ = fd;
  }

  // The calibration tool's lock is only looked at, never kept: a calibration
  // tool started after us must be able to take it. Its file is that tool's
  // own, so one we cannot open only means it is not running.
  int probe = -1;
  std::string ignored;
  LockOutcome calibration = TryLock(dirFd, dirPath, kCalibrationLock, probe, ignored);
  ::close(dirFd);
  if (probe >= 0) Release(probe);
  // Our configuration lock stays held until this object goes, so a third
  // copy started meanwhile is told that the tool is running.
  return calibration == LockOutcome::HeldElsewhere ? GuardResult::CalibrationRunning
                                                   : GuardResult::Acquired;
}

std::string InstanceGuard::UntrustedMessage() const {
  return Fill(Tr("thlogger-config: cannot make sure that only one copy of the tool runs: {}. "
                 "Remove it, or make it private to you, and start the tool again."),
              {problem_});
}

const char* InstanceGuard::ToolRunningMessage() { return Tr("配置工具已经运行!\n请勿重复运行!"); }

const char* InstanceGuard::CalibrationRunningMessage() {
  return Tr("校准工具已经运行!\n如果想运行配置工具,请关闭校准工具!");
}
