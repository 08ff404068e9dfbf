// The files a run writes on the user's own disk, when what lies at their
// names is not what the tool expects: the provisioning record (a folder, a
// FIFO, a device, a file another program holds locked) and the profile's
// scratch file (a planted link). Nothing blocks and no other file changes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "provision/profile.h"
#include "provision/provision_record.h"
#include "support/test_tool.h"

namespace {

std::string Text(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

ProvisionEntry Entry() {
  ProvisionEntry e;
  e.deviceId = "VH000001";
  e.result = "verified";
  return e;
}

// A separate process that holds an exclusive lock on `path` until the pipe
// it is given closes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    const char* file = path.c_str();
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(file, O_RDONLY | O_CLOEXEC);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = '0';
    locked_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~LockHolder() {
    release();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }
  void release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(RecordFile, WhatCannotTakeALineIsNamedAtOnceAndLeftAlone) {
  TempDir dir;
  const std::string folder = dir.file("folder");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {folder, "Is a directory"},
      {fifo, "it is a FIFO, not a file"},
      {"/dev/null", "it is a device, not a file"},
      {dir.file("no/such/record.csv"), "No such file or directory"},
      {dir.file("fifo/record.csv"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RecordWrite checked = CheckProvisionRecord(c.path);
    EXPECT_FALSE(checked.ok);
    EXPECT_NE(checked.message.find(c.path + ": " + c.says), std::string::npos) << checked.message;
    // The append meets the same and does not wait on it either.
    const auto start = std::chrono::steady_clock::now();
    const RecordWrite written = AppendProvisionRecord(c.path, Entry());
    EXPECT_FALSE(written.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // A new record in a folder that takes it, and an existing one: fine, and
  // the check makes or changes nothing.
  const std::string fresh = dir.file("fresh.csv");
  EXPECT_TRUE(CheckProvisionRecord(fresh).ok);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  ASSERT_TRUE(AppendProvisionRecord(fresh, Entry()).ok);
  const std::string before = Text(fresh);
  EXPECT_TRUE(CheckProvisionRecord(fresh).ok);
  EXPECT_EQ(Text(fresh), before);
  if (geteuid() != 0) {  // root writes past the mode
    ASSERT_EQ(chmod(fresh.c_str(), 0444), 0);
    EXPECT_FALSE(CheckProvisionRecord(fresh).ok);
  }
}

TEST(RecordFile, LockHeldElsewhereIsWaitedForUntilItGoesOrTheRunStops) {
  TempDir dir;
  const std::string path = dir.file("record.csv");
  ASSERT_TRUE(AppendProvisionRecord(path, Entry()).ok);
  const std::string before = Text(path);
  {
    // Stopped while waiting: nothing written, said so.
    LockHolder other(path);
    ASSERT_TRUE(other.locked());
    int waits = 0;
    const RecordWrite stopped = AppendProvisionRecord(path, Entry(), [&](int ms) {
      EXPECT_GT(ms, 0);
      EXPECT_LE(ms, 200);  // a stop is seen within that
      return ++waits == 3;
    });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(waits, 3);
    EXPECT_NE(stopped.message.find("Stopped waiting for the lock on the record " + path),
              std::string::npos)
        << stopped.message;
    EXPECT_EQ(Text(path), before);
  }
  {
    // The other program lets go: the line goes in after it.
    LockHolder other(path);
    ASSERT_TRUE(other.locked());
    int waits = 0;
    const RecordWrite written = AppendProvisionRecord(path, Entry(), [&](int) {
      if (++waits == 2) other.release();
      usleep(20 * 1000);
      return false;
    });
    EXPECT_TRUE(written.ok) << written.message;
    EXPECT_GE(waits, 2);
    const std::string after = Text(path);
    EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
  }
}

TEST(ProfileSave, PlantedScratchNamesAreNeverOpened) {
  TempDir dir;
  const std::string path = dir.file("cold-room.json");
  const std::string victim = dir.file("victim");
  WriteFile(victim, Bytes{'k', 'e', 'e', 'p'});
  struct Plant {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Plant> plants = {
      {"symlink to another file",
       [&](const std::string& at) { ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); }},
      {"hard link to another file",
       [&](const std::string& at) { ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); }},
      {"FIFO", [&](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"folder", [&](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
  };
  const mode_t oldMask = umask(022);
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    const std::string scratch = path + ".part";
    plant.make(scratch);
    const std::string text = std::string("{\"plant\": \"") + plant.name + "\"}\n";
    std::string error;
    ASSERT_TRUE(WriteProfileFile(path, text, error)) << error;
    EXPECT_EQ(Text(path), text);
    EXPECT_EQ(Text(victim), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the profile itself, not a planted link renamed
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // What was planted is still there, and no scratch file is left over.
    EXPECT_EQ(lstat(scratch.c_str(), &st), 0);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u);  // the profile, the victim, the plant
    std::filesystem::remove_all(scratch);
  }
  umask(oldMask);
}

}  // namespace
