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

// ---- TResultColumns ----

bool TResultColumns::Add(std::string_view name) {
  const TStorageFieldType type = FieldTypeOfColumn(name);
  if (type == TStorageFieldType::ftUnknown) return false;
  names_.push_back(&InternedColumnName(name));
  types_.push_back(type);
  return true;
}

TStorageRow& TResultColumns::AddRow(TStorageContainer& out) {
  if (order_.size() != names_.size()) {
    // Stable: of two columns of one name, the first stays first (AddField keeps that order too).
    order_.resize(names_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return NameLess(*names_[a], *names_[b]); });
    places_.resize(names_.size());
    for (size_t place = 0; place < order_.size(); ++place) places_[order_[place]] = place;
  }
  TStorageRow& row = out.AddRow();
  row.Fields.reserve(order_.size());
  for (const size_t column : order_) row.Fields.push_back(NewField(types_[column], TInternedName{*names_[column]}));
  return row;
}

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
  const std::shared_ptr<const std::string> text = FileText(statement);
  if (!text) return std::nullopt;
  return *text;
}

std::shared_ptr<const std::string> TCustomStorage::FileText(const TStatement& statement) const {
  const std::string& name = statement.Name();
  const bool inDirectory = statement.Source() == TStatement::TSource::File;
  // The kept entry names the path it was read from: for a statement of the directory it is the directory's
  // path of the name (the directory may have been set to another since), otherwise the name itself.
  auto known = files_.find(name);
  const bool samePath =
      known != files_.end() &&
      (inDirectory ? known->second.Path.size() == StatementDir.size() + name.size() &&
                         known->second.Path.starts_with(StatementDir) && known->second.Path.ends_with(name)
                   : known->second.Path == name);
  struct stat st {};
  const std::string* keptPath = samePath ? &known->second.Path : nullptr;
  const std::string path = keptPath ? std::string() : inDirectory ? StatementDir + name : name;
  const bool regular = ::stat((keptPath ? *keptPath : path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const TFileVersion version{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  if (regular && keptPath && known->second.Version == version) return known->second.Text;
  if (keptPath) return ReadFileText(name, known->second.Path, regular, version);
  return ReadFileText(name, path, regular, version);
}

std::shared_ptr<const std::string> TCustomStorage::ReadFileText(const std::string& name, std::string path, bool regular,
                                                                const TFileVersion& version) const {
  files_.erase(name);
  std::ifstream in;
  if (regular) in.open(path, std::ios::binary);
  std::stringstream text;
  if (in.is_open()) text << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    LogFmt(lmtERROR, lmdAll, "SQL", "SQL file not found %1", {path});
    return nullptr;
  }
  auto joined = std::make_shared<std::string>();
  for (const auto& line : SplitLines(text.str())) {
    if (!joined->empty()) *joined += "\r\n";
    *joined += line;
  }
  if (Settled(version.Modified, version.Changed) && files_.size() < kMaxFileTexts)
    files_.emplace(name, TFileText{path, version, joined});
  return joined;
}

TExecResult TCustomStorage::ExecSQL(const TStatement& statement) {
  TStorageLock guard(*this);
  if (statement.Source() == TStatement::TSource::Text) return Execute(statement.Name(), statement);
  const std::shared_ptr<const std::string> sql = FileText(statement);
  if (!sql) return {};
  return Execute(*sql, statement);
}

int64_t TCustomStorage::InsertSQL(const TStatement& statement) {
  const TExecResult result = ExecSQL(statement);
  return result ? result.InsertID : -1;
}

std::unique_ptr<TStorageContainer> TCustomStorage::OpenSQL(const TStatement& statement) {
  TStorageLock guard(*this);
  if (statement.Source() == TStatement::TSource::Text) return Query(statement.Name(), statement);
  const std::shared_ptr<const std::string> sql = FileText(statement);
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
