#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// File access on a logger's volume. What is written must really reach the
// logger before the next step, and what is read back must come from the
// device, not from the page cache, or a failed write would look verified.
//
// A device that only claims to be a logger decides what its volume holds, so
// every file is reached by its name in the volume's root directory, never
// through a link: a name must be a regular file of the volume's own device
// with a single link, or absent. A symbolic link, a hard link to a file
// elsewhere, a folder, a FIFO or a device node under a logger's name counts
// as a file that cannot be created or opened, and nothing is truncated or
// written before these checks have passed.

enum class VolumeWrite : uint8_t {
  Written,     // every byte was written and flushed, with the directory entry
  Incomplete,  // created, but a write, flush or close failed: the device may hold less
  NotCreated,  // the file could not be created or opened for writing
};

enum class VolumeReplace : uint8_t {
  Allowed,  // an own file under the name is emptied and written again
  Never,    // only a name nothing holds yet is created
};

// Creates or replaces the file `name` in the volume's root `root` and writes
// the bytes, then flushes file and directory to the device and drops the
// cached copy.
VolumeWrite WriteVolumeFileChecked(const std::string& root, const char* name,
                                   const uint8_t* data, std::size_t size,
                                   VolumeReplace replace = VolumeReplace::Allowed);

// The same, in steps: a file written over several passes. Create returns
// the open descriptor, or -1 when the file cannot be created; append is
// false when fewer bytes went out; finish flushes file and the root directory
// to the device, drops the cached copy and closes; abandon only closes.
int CreateVolumeFile(const std::string& root, const char* name);
bool AppendVolumeFile(int fd, const uint8_t* data, std::size_t size);
VolumeWrite FinishVolumeFile(int fd, const std::string& root);
void AbandonVolumeFile(int fd);

// The same, for callers that leave a short write for a read-back to find:
// false only when the file cannot be created.
bool WriteVolumeFile(const std::string& root, const char* name, const uint8_t* data,
                     std::size_t size);

// Reads at most `capacity` bytes from the device. nullopt when the file
// cannot be opened.
std::optional<std::size_t> ReadVolumeFile(const std::string& root, const char* name,
                                          uint8_t* buffer, std::size_t capacity);

// A whole file of at most `limit` bytes. nullopt when it cannot be opened or
// holds more than `limit` bytes (then `tooLong`, when given, is set).
std::optional<std::vector<uint8_t>> ReadWholeVolumeFile(const std::string& root,
                                                        const char* name, std::size_t limit,
                                                        bool* tooLong = nullptr);

// Whether `name` is a file the functions above would open.
bool VolumeFilePresent(const std::string& root, const char* name);

// Removes `name` when it is such a file; a link, a folder or anything else
// under the name stays. True when no such file is left.
bool RemoveVolumeFile(const std::string& root, const char* name);
