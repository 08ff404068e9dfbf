#include "drive/volume_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The volume's root directory, open for the length of one operation.
class Root {
 public:
  explicit Root(const std::string& path) {
    if (path.empty()) return;  // never the working directory's files
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
      device_ = info.st_dev;
      return;
    }
    close();
  }
  ~Root() { close(); }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  dev_t device() const { return device_; }

 private:
  void close() {
    // A read-only directory descriptor holds nothing a failed close could lose.
    if (fd_ >= 0 && ::close(fd_) != 0) {
    }
    fd_ = -1;
  }
  int fd_ = -1;
  dev_t device_ = 0;
};

// One name in the root: no path, nothing that leads out of the folder.
bool PlainName(const char* name) {
  return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// A file of the volume itself: regular, not linked from anywhere else (a hard
// link could be a person's file), on the volume's own device (not a mount on
// top of the name).
bool OwnFile(const struct stat& info, const Root& root) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_dev == root.device();
}

void CloseQuietly(int fd) {
  if (fd >= 0 && ::close(fd) != 0) {
  }
}

// Opens an existing file of the volume with `flags`, or -1. The name is
// looked at before the open, so a FIFO or a device node is never opened (its
// open could block or act on a device), and the open descriptor is checked
// again, as the name may have changed in between. Nothing is truncated here.
int OpenExisting(const Root& root, const char* name, int flags) {
  struct stat info {};
  if (!root.open() || !PlainName(name) ||
      ::fstatat(root.fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !OwnFile(info, root))
    return -1;
  const int fd =
      ::openat(root.fd(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !OwnFile(info, root)) {
    CloseQuietly(fd);
    return -1;
  }
  return fd;
}

// Opens the file for a fresh write: an own file is emptied once it has passed
// the checks, an absent one is created, and nothing else is taken.
int OpenForWriting(const Root& root, const char* name, VolumeReplace replace) {
  if (!root.open() || !PlainName(name)) return -1;
  int fd = replace == VolumeReplace::Allowed ? OpenExisting(root, name, O_WRONLY) : -1;
  if (fd < 0) {
    struct stat info {};
    if (::fstatat(root.fd(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      return -1;  // something is there that is no file of the volume's own
    fd = ::openat(root.fd(), name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !OwnFile(info, root)) {
      CloseQuietly(fd);
      return -1;
    }
    return fd;
  }
  if (::ftruncate(fd, 0) != 0) {
    CloseQuietly(fd);
    return -1;
  }
  return fd;
}

// A new file's directory entry lives in the directory: without flushing it the
// file may be missing on the device even though its data are there.
bool SyncRoot(const std::string& path) {
  Root root(path);
  return root.open() && ::fsync(root.fd()) == 0;
}

// Reads up to `capacity` bytes from `fd`.
std::size_t ReadUpTo(int fd, uint8_t* buffer, std::size_t capacity) {
  // Refused advice means the bytes may come from the cache, which after a
  // flushed write holds what the device holds.
  if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
  }
  std::size_t done = 0;
  while (done < capacity) {
    ssize_t n = ::read(fd, buffer + done, capacity - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

int CreateVolumeFile(const std::string& root, const char* name) {
  return OpenForWriting(Root(root), name, VolumeReplace::Allowed);
}

bool AppendVolumeFile(int fd, const uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done == size;
}

VolumeWrite FinishVolumeFile(int fd, const std::string& root) {
  bool complete = ::fsync(fd) == 0;
  // The data are on the device now; drop the cached copy so that the
  // read-back has to fetch them from there. Advice that is refused leaves
  // only the cache in place, not the data in doubt.
  if (complete && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
  }
  // Some filesystems report a failed delayed write only at close.
  if (::close(fd) != 0) complete = false;
  if (!SyncRoot(root)) complete = false;
  return complete ? VolumeWrite::Written : VolumeWrite::Incomplete;
}

void AbandonVolumeFile(int fd) {
  // Nothing of the file is relied on any more.
  CloseQuietly(fd);
}

VolumeWrite WriteVolumeFileChecked(const std::string& root, const char* name,
                                   const uint8_t* data, std::size_t size,
                                   VolumeReplace replace) {
  const int fd = OpenForWriting(Root(root), name, replace);
  if (fd < 0) return VolumeWrite::NotCreated;
  const bool complete = AppendVolumeFile(fd, data, size);
  const VolumeWrite finished = FinishVolumeFile(fd, root);
  return complete ? finished : VolumeWrite::Incomplete;
}

bool WriteVolumeFile(const std::string& root, const char* name, const uint8_t* data,
                     std::size_t size) {
  return WriteVolumeFileChecked(root, name, data, size) != VolumeWrite::NotCreated;
}

std::optional<std::size_t> ReadVolumeFile(const std::string& root, const char* name,
                                          uint8_t* buffer, std::size_t capacity) {
  const int fd = OpenExisting(Root(root), name, O_RDONLY);
  if (fd < 0) return std::nullopt;
  const std::size_t done = ReadUpTo(fd, buffer, capacity);
  // The bytes are in the buffer; a failing close of a read-only descriptor
  // cannot take them back.
  CloseQuietly(fd);
  return done;
}

std::optional<std::vector<uint8_t>> ReadWholeVolumeFile(const std::string& root,
                                                        const char* name, std::size_t limit,
                                                        bool* tooLong) {
  if (tooLong) *tooLong = false;
  const int fd = OpenExisting(Root(root), name, O_RDONLY);
  if (fd < 0) return std::nullopt;
  // One byte beyond the limit tells a file that is too long from one that
  // fills it exactly, whatever size the file claims.
  std::vector<uint8_t> bytes(limit + 1);
  bytes.resize(ReadUpTo(fd, bytes.data(), bytes.size()));
  CloseQuietly(fd);
  if (bytes.size() > limit) {
    if (tooLong) *tooLong = true;
    return std::nullopt;
  }
  return bytes;
}

bool VolumeFilePresent(const std::string& root, const char* name) {
  const Root dir(root);
  struct stat info {};
  return dir.open() && PlainName(name) &&
         ::fstatat(dir.fd(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && OwnFile(info, dir);
}

bool RemoveVolumeFile(const std::string& root, const char* name) {
  const Root dir(root);
  if (!dir.open() || !PlainName(name)) return false;
  struct stat info {};
  if (::fstatat(dir.fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!OwnFile(info, dir)) return true;  // not the volume's file: left as it is
  return ::unlinkat(dir.fd(), name, 0) == 0 || errno == ENOENT;
}
