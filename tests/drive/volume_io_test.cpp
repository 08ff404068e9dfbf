#include "drive/volume_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/test_tool.h"

namespace {

namespace fs = std::filesystem;

// The edges of what counts as the volume's own file: each name is planted,
// then written, read and removed through the real calls. Only a plain file
// with one link, or no file at all, may be written; nothing outside the
// volume may change.
TEST(VolumeIo, OnlyTheVolumesOwnFilesAreWrittenReadOrRemoved) {
  struct Case {
    const char* what;
    std::function<void(const std::string& volume, const std::string& outside)> plant;
    bool own;  // written, read and removed like a logger's file
  };
  const Case cases[] = {
      {"absent", [](const std::string&, const std::string&) {}, true},
      {"a longer file of its own",
       [](const std::string& v, const std::string&) { WriteFile(v + "/F", Bytes(100, 7)); }, true},
      {"a hard link", [](const std::string& v, const std::string& o) {
         fs::create_hard_link(o + "/victim", v + "/F");
       }, false},
      {"a symlink", [](const std::string& v, const std::string& o) {
         fs::create_symlink(o + "/victim", v + "/F");
       }, false},
      // Created through, the link would make a file where it points.
      {"a dangling symlink", [](const std::string& v, const std::string& o) {
         fs::create_symlink(o + "/planted", v + "/F");
       }, false},
      {"a folder", [](const std::string& v, const std::string&) { fs::create_directory(v + "/F"); },
       false},
      {"a FIFO", [](const std::string& v, const std::string&) { ::mkfifo((v + "/F").c_str(), 0644); },
       false},
  };
  const Bytes data{'O', 'K'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string volume = dir.file("volume");
    const std::string outside = dir.file("home");
    fs::create_directories(volume);
    fs::create_directories(outside);
    WriteFile(outside + "/victim", Bytes(10, 1));
    c.plant(volume, outside);
    struct stat before {};
    ::lstat((volume + "/F").c_str(), &before);

    EXPECT_EQ(WriteVolumeFileChecked(volume, "F", data.data(), data.size()),
              c.own ? VolumeWrite::Written : VolumeWrite::NotCreated);
    uint8_t buffer[16];
    const std::optional<std::size_t> read = ReadVolumeFile(volume, "F", buffer, sizeof buffer);
    EXPECT_EQ(read.has_value(), c.own);
    if (c.own) {
      EXPECT_EQ(Bytes(buffer, buffer + *read), data);  // emptied before the write
      EXPECT_EQ(ReadWholeVolumeFile(volume, "F", 2), data);
      EXPECT_TRUE(VolumeFilePresent(volume, "F"));
    } else {
      struct stat after {};
      ASSERT_EQ(::lstat((volume + "/F").c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(VolumeFilePresent(volume, "F"));
    }
    EXPECT_TRUE(RemoveVolumeFile(volume, "F"));
    EXPECT_EQ(fs::exists(fs::symlink_status(volume + "/F")), !c.own);
    EXPECT_EQ(ReadFile(outside + "/victim"), Bytes(10, 1));
    EXPECT_FALSE(fs::exists(outside + "/planted"));
  }
}

TEST(VolumeIo, NamesStayInTheRootAndReadsStayWithinTheirLimit) {
  TempDir dir;
  const std::string volume = dir.file("volume");
  fs::create_directories(volume + "/sub");
  const Bytes data{1, 2, 3};
  for (const char* name : {"../escape", "sub/F", "..", ".", ""})
    EXPECT_EQ(WriteVolumeFileChecked(volume, name, data.data(), data.size()),
              VolumeWrite::NotCreated)
        << name;
  EXPECT_FALSE(fs::exists(dir.file("escape")));
  EXPECT_FALSE(fs::exists(volume + "/sub/F"));
  // No volume known: nothing lands in the working folder.
  EXPECT_EQ(CreateVolumeFile("", "F"), -1);
  EXPECT_EQ(CreateVolumeFile(volume + "/missing", "F"), -1);
  // Never replaced where only a new name may be made.
  WriteFile(volume + "/F", {9});
  EXPECT_EQ(WriteVolumeFileChecked(volume, "F", data.data(), data.size(), VolumeReplace::Never),
            VolumeWrite::NotCreated);
  EXPECT_EQ(ReadFile(volume + "/F"), Bytes{9});

  WriteFile(volume + "/F", Bytes(100, 5));
  EXPECT_EQ(ReadWholeVolumeFile(volume, "F", 100), Bytes(100, 5));
  bool tooLong = false;
  EXPECT_EQ(ReadWholeVolumeFile(volume, "F", 99, &tooLong), std::nullopt);
  EXPECT_TRUE(tooLong);
}

}  // namespace
