// Shared by the storage unit tests: a temporary directory, a captured process log, and a fresh
// SQLite storage with the tables created from the installed statement files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/log_file.h"
#include "platform/test_files.h"
#include "storage/sqlite_storage.h"
#include "storage/storage_functions.h"

namespace vx::testing {

namespace fs = std::filesystem;

inline const std::string kSqlDir = VX_TEST_SQL_DIR;

// Routes the process log to a file in its own directory for the test's lifetime.
class LogCapture {
 public:
  LogCapture() {
    LogFile = std::make_unique<TLogFile>(dir_ / "server.log");
    LogFile->OpenFile();
  }
  ~LogCapture() { LogFile.reset(); }
  std::string Text() const { return ReadFile(dir_ / "server.log"); }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  // Occurrences of the entry "<TYPE>,<Depth>,<category>,\t<message>" written as one line.
  int Count(const std::string& entry) const {
    int n = 0;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
      if (line.size() > 18 && line.compare(18, std::string::npos, entry) == 0) ++n;
    return n;
  }
  void Clear() {
    LogFile.reset();
    fs::remove(dir_ / "server.log");
    LogFile = std::make_unique<TLogFile>(dir_ / "server.log");
    LogFile->OpenFile();
  }

 private:
  TempDir dir_;
};

// A fresh database with every table, in a temporary directory.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::make_unique<TSQLiteStorage>(dir / "server.dbs");
    storage->StatementDir = kSqlDir;
    ASSERT_TRUE(CreateTables(storage.get(), kSqlDir));
  }
  // Loads a statement and binds nothing yet.
  TCustomStorage& Load(const std::string& file) {
    EXPECT_TRUE(storage->LoadSQL(kSqlDir + file)) << file;
    return *storage;
  }

  TempDir dir;
  LogCapture log;
  std::unique_ptr<TSQLiteStorage> storage;
};

}  // namespace vx::testing
