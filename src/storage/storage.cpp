#include "storage/storage.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/storage_statistics.h"

namespace vx {

std::unique_ptr<TCustomStorage> Storage;

namespace {
// Orders field names the way FieldByName finds them: without regard to ASCII case.
bool NameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    return low(x) < low(y);
  });
}

// A file is trusted to be unchanged by its version only once its change time lies this far behind the
// clock: a write within the file system's tick after a read could leave size and times as they were.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;
// Far more than the statement catalogue: the bound only matters for texts given by path (tests, tools).
constexpr size_t kMaxFileTexts = 256;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool Settled(int64_t modified, int64_t changed) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t clock = Nanoseconds(now);
  return clock - modified >= kSettledNanoseconds && clock - changed >= kSettledNanoseconds;
}
}  // namespace

// ---- TStorageRow ----

void TStorageRow::AddField(std::unique_ptr<TCustomStorageField> field) {
  auto pos = std::upper_bound(Fields.begin(), Fields.end(), field->Name,
                              [](const std::string& name, const auto& f) { return NameLess(name, f->Name); });
  Fields.insert(pos, std::move(field));
}

TCustomStorageField* TStorageRow::FindField(std::string_view name) const {
  auto pos = std::lower_bound(Fields.begin(), Fields.end(), name,
                              [](const auto& f, std::string_view n) { return NameLess(f->Name, n); });
  if (pos != Fields.end() && SameText((*pos)->Name, name)) return pos->get();
  return nullptr;
}

TCustomStorageField& TStorageRow::FieldByName(std::string_view name) const {
  if (auto* f = FindField(name)) return *f;
  throw EInvalidField("field " + std::string(name) + " not found");
}

TCustomStorageField& FieldByName(const TStorageRow& row, std::string_view name) { return row.FieldByName(name); }

// ---- TStorageContainer ----

TStorageRow& TStorageContainer::AddRow() {
  Rows.push_back(std::make_unique<TStorageRow>(this));
  Current = 0;
  return *Rows.back();
}

// ---- TCustomStorage ----

TCustomStorage::TCustomStorage(std::string target) : Target(std::move(target)) {}

TCustomStorage::~TCustomStorage() = default;

std::optional<std::string> TCustomStorage::StatementText(const TStatement& statement) const {
  if (statement.Source() == TStatement::TSource::Text) return statement.Name();
  TStorageLock guard(*this);
  return FileText(statement.Source() == TStatement::TSource::File ? StatementDir + statement.Name() : statement.Name());
}

std::optional<std::string> TCustomStorage::FileText(const std::string& path) const {
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const TFileVersion version{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  const auto known = files_.find(path);
  if (regular && known != files_.end() && known->second.Version == version) return known->second.Text;
  std::ifstream in;
  if (regular) in.open(path, std::ios::binary);
  std::stringstream text;
  if (in.is_open()) text << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    if (known != files_.end()) files_.erase(known);
    LogFmt(lmtERROR, lmdAll, "SQL", "SQL file not found %1", {path});
    return std::nullopt;
  }
  std::string joined;
  for (const auto& line : SplitLines(text.str())) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  if (known != files_.end()) files_.erase(known);
  if (Settled(version.Modified, version.Changed) && files_.size() < kMaxFileTexts)
    files_.emplace(path, TFileText{version, joined});
  return joined;
}

TExecResult TCustomStorage::ExecSQL(const TStatement& statement) {
  TStorageLock guard(*this);
  const std::optional<std::string> sql = StatementText(statement);
  if (!sql) return {};
  return Execute(*sql, statement);
}

int64_t TCustomStorage::InsertSQL(const TStatement& statement) {
  const TExecResult result = ExecSQL(statement);
  return result ? result.InsertID : -1;
}

std::unique_ptr<TStorageContainer> TCustomStorage::OpenSQL(const TStatement& statement) {
  TStorageLock guard(*this);
  const std::optional<std::string> sql = StatementText(statement);
  if (!sql) return nullptr;
  return Query(*sql, statement);
}

TStorageStatistics& StorageStatistics() {
  static TStorageStatistics statistics;
  return statistics;
}

TDateTime TCustomStorage::StartTiming() const { return TimingEnabled ? Now() : 0; }

void TCustomStorage::StopTiming(TDateTime start, const std::string& sql) const {
  if (!TimingEnabled) return;
  long long elapsed = std::llround(Now() * kMSecsPerDay) - std::llround(start * kMSecsPerDay);
  if (elapsed <= TimingThreshold) return;
  std::string flat = sql;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  LogFmt(lmtERROR, lmdAll, "SQL-TIME", "QueryTime: %1 ms, SQL: %2", {elapsed, flat});
}

}  // namespace vx
