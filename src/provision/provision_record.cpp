#include "provision/provision_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include "core/text.h"

namespace {

// A spreadsheet runs a cell that begins with one of these as a formula (a
// tab or a carriage return in front of one hides it from a simple check). The
// field gets a leading "'"; so does one that begins with "'" itself, so that
// stripping one leading "'" always gives the value back.
bool NeedsLeadingQuote(std::string_view field) {
  return !field.empty() && std::string_view("=+-@\t\r'").find(field.front()) != std::string_view::npos;
}

std::string Quoted(std::string_view raw) {
  const std::string neutral = NeedsLeadingQuote(raw) ? "'" + std::string(raw) : std::string(raw);
  const std::string_view field = neutral;
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string UtcText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  char text[32] = "";
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    return "";
  return text;
}

// `pattern` holds the record's path and the system's reason, in that order.
RecordWrite Failed(const char* pattern, const std::string& path, int error) {
  return {false, Fill(pattern, {path, std::strerror(error)})};
}

// The whole buffer in one write; retried only when a signal came before
// anything was written, so the bytes never land in two pieces.
ssize_t WriteOnce(int fd, const std::string& bytes) {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The new file's name is on disk only once its folder is: 0, or the error.
int SyncDirectoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// Closes the descriptor (which also drops the lock) on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// How often another appender's lock is tried again.
constexpr int kLockRetryMs = 100;

// The record must be a file: a folder, a FIFO or a device is named as such.
RecordWrite RegularFile(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return {true, {}};
  if (S_ISDIR(st.st_mode)) return Failed(Tr("Cannot use the record {}: {}"), path, EISDIR);
  const char* pattern =
      S_ISFIFO(st.st_mode)   ? Tr("Cannot use the record {}: it is a FIFO, not a file")
      : S_ISSOCK(st.st_mode) ? Tr("Cannot use the record {}: it is a socket, not a file")
                             : Tr("Cannot use the record {}: it is a device, not a file");
  return {false, Fill(pattern, {path})};
}

}  // namespace

std::string ProvisionHeader(bool narrow) {
  std::string header =
      "utc_time,zone,device_id,firmware_before,firmware_after,profile,settings_sha256,result";
  if (!narrow) header += ",profile_sha256,usb_port,operator,host,tool_version";
  return header + "\n";
}

std::string ProvisionLine(const ProvisionEntry& e, bool narrow) {
  constexpr std::size_t kNarrowColumns = 8;
  const std::string when = UtcText(e.when);
  const std::string_view fields[] = {
      when,          e.zone,           e.deviceId, e.firmwareBefore, e.firmwareAfter,
      e.profileName, e.settingsSha256, e.result,   e.profileSha256,  e.usbPort,
      e.operatorName, e.host,          e.toolVersion};
  std::string line;
  const std::size_t count = narrow ? kNarrowColumns : std::size(fields);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) line.push_back(',');
    line += Quoted(fields[i]);
  }
  line.push_back('\n');
  return line;
}

std::string OperatorName() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  return std::to_string(::geteuid());
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

RecordWrite CheckProvisionRecord(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failed(Tr("Cannot use the record {}: {}"), path, errno);
    // A new record: made on the first logger, in a folder that must take it.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    struct stat dirSt {};
    if (::stat(dir.c_str(), &dirSt) != 0)
      return Failed(Tr("Cannot create the record {}: {}"), path, errno);
    if (!S_ISDIR(dirSt.st_mode))
      return Failed(Tr("Cannot create the record {}: {}"), path, ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return Failed(Tr("Cannot create the record {}: {}"), path, errno);
    return {true, {}};
  }
  if (const RecordWrite kind = RegularFile(st, path); !kind.ok) return kind;
  // Opened the way the append opens it, so what it would meet is met now.
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Failed(Tr("Cannot open the record {}: {}"), path, errno);
  if (::fstat(file.get(), &st) != 0)
    return Failed(Tr("Cannot read the record {}: {}"), path, errno);
  return RegularFile(st, path);
}

RecordWrite AppendProvisionRecord(const std::string& path, const ProvisionEntry& entry,
                                  const RecordStopWait& stopWait) {
  // O_NONBLOCK: a FIFO put in the record's place fails at once (no reader)
  // or is refused below, instead of holding the run.
  const Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  const int fd = file.get();
  if (fd < 0) return Failed(Tr("Cannot open the record {}: {}"), path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed(Tr("Cannot read the record {}: {}"), path, errno);
  if (const RecordWrite kind = RegularFile(st, path); !kind.ok) return kind;
  // Appenders that take the lock see each other's header and never cut a
  // line they did not write when taking back a short write. The lock is
  // tried, not waited for, so a stop ends the wait.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Failed(Tr("Cannot lock the record {}: {}"), path, errno);
    if (stopWait ? stopWait(kLockRetryMs) : (::usleep(kLockRetryMs * 1000), false))
      return {false, Fill(Tr("Stopped waiting for the lock on the record {} (another program "
                             "holds it); this logger was not recorded"),
                          {path})};
  }

  if (::fstat(fd, &st) != 0) return Failed(Tr("Cannot read the record {}: {}"), path, errno);
  const off_t before = st.st_size;
  std::string bytes;
  bool narrow = false;
  if (before == 0) {
    bytes = ProvisionHeader();
  } else {
    // A file that does not end a line (edited by hand) must not swallow ours.
    // Read through a second descriptor, only when it is still the same file.
    char last = '\n';
    const Descriptor reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat same {};
    const bool sameFile = reader.get() >= 0 && ::fstat(reader.get(), &same) == 0 &&
                          same.st_dev == st.st_dev && same.st_ino == st.st_ino;
    if (sameFile && ::pread(reader.get(), &last, 1, before - 1) != 1) last = '\n';
    if (last != '\n') bytes.push_back('\n');
    // A record begun with the earlier columns keeps them.
    const std::string old = ProvisionHeader(true);
    std::string head(old.size(), '\0');
    narrow = sameFile && ::pread(reader.get(), head.data(), head.size(), 0) ==
                             static_cast<ssize_t>(head.size()) && head == old;
  }
  bytes += ProvisionLine(entry, narrow);

  const ssize_t n = WriteOnce(fd, bytes);
  if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) {
    const int error = n < 0 ? errno : ENOSPC;
    if (n > 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
    return Failed(Tr("Cannot write the record {}: {}"), path, error);
  }
  if (::fsync(fd) != 0) return Failed(Tr("Cannot flush the record {}: {}"), path, errno);
  if (before == 0) {
    if (const int error = SyncDirectoryOf(path); error != 0)
      return Failed(Tr("Cannot flush the folder of the record {}: {}"), path, error);
  }
  return {true, {}};
}
