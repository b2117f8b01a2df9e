/*
 * Gives every test a new, empty folder in the system temporary directory for TQ_DHCP.ini and
 * removes it afterwards. Tests write and read the file's raw bytes directly, and Disk turns
 * expected text into the bytes that CIniFile's writes leave on disk.
 */
#pragma once
// A private folder per test for TQ_DHCP.ini, with raw byte access to the file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tevo {

class IniFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id and a process-wide counter keep folder names apart, both across test
    // processes and across tests in one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("tevo-ini-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Folder() const { return dir_.string(); }
  std::string IniPath() const { return (dir_ / "TQ_DHCP.ini").string(); }

  void WriteRaw(const std::string& bytes) const {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  std::string ReadRaw() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Exists() const { return std::filesystem::exists(IniPath()); }

  // The bytes a text written through the file's writes puts on disk.
  static std::string Disk(const std::string& text) {
    std::string out;
    for (char c : text) {
      // A CR goes before each LF, so "A\r\nB" becomes "A\r\r\nB".
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  std::filesystem::path dir_;
};

}  // namespace tevo
