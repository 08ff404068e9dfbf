#pragma once

// One section of the fault matrix file among the build's artifacts. Several
// test programs each own a section ("## " TITLE up to the next "## "); a
// program rewrites only its own, so the file holds the latest run of each
// whatever order ctest runs them in.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void WriteMatrixSection(const std::string& dir, const std::string& title,
                               const std::string& body) {
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/fault_matrix.txt";
  // Two programs run at once (ctest -j) must not lose each other's section.
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string old;
  {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    old = all.str();
  }
  const std::string heading = "## " + title + "\n";
  std::string out;
  std::istringstream lines(old);
  std::string line;
  bool skipping = true;  // anything before the first section is of an older layout
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) skipping = line + "\n" == heading;
    if (!skipping) out += line + "\n";
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  if (!out.empty()) out += "\n";
  out += heading + body;
  if (!out.empty() && out.back() != '\n') out += "\n";
  std::ofstream(path, std::ios::trunc) << out;
  if (lock >= 0) ::close(lock);
}
