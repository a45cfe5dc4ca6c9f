#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Scratch folders and file reading for the log tests.
namespace logtest {

// A fresh folder under the temporary directory, removed with everything in
// it when the holder goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory for the holder's lifetime.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir);
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  ~CurrentDirectory();

 private:
  std::filesystem::path previous_;
};

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);
// File names in `dir`, sorted; empty when it does not exist.
std::vector<std::string> FileNames(const std::filesystem::path& dir);
// The lines of `bytes`, each with its CR LF.
std::vector<std::string> SplitLines(const std::string& bytes);

}  // namespace logtest
