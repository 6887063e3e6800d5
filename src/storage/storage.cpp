#include "storage/storage.h"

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

std::string ParameterKey(std::string_view name) {
  std::string key = LowerCase(name);
  if (key.empty() || key[0] != ':') key.insert(key.begin(), ':');
  return key;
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

void TCustomStorage::SetSQL(std::string text) {
  SQL = std::move(text);
  Bindings.clear();
}

void TCustomStorage::Bind(const std::string& name, TBoundValue value) {
  std::string key = ParameterKey(name);
  if (FindBinding(key)) return;  // the statement as loaded no longer holds the name
  Bindings.push_back({std::move(key), std::move(value)});
}

const TCustomStorage::TBinding* TCustomStorage::FindBinding(std::string_view parameterName) const {
  for (const auto& b : Bindings)
    if (SameText(b.Name, parameterName)) return &b;
  return nullptr;
}

void TCustomStorage::BindString(const std::string& name, const std::string& value) { Bind(name, value); }
void TCustomStorage::BindBoolean(const std::string& name, bool value) { Bind(name, value); }
void TCustomStorage::BindDateTime(const std::string& name, TDateTime value) { Bind(name, value); }
void TCustomStorage::BindInteger(const std::string& name, int64_t value) { Bind(name, value); }

bool TCustomStorage::LoadSQL(const std::string& path) {
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
  std::stringstream text;
  if (in.is_open()) text << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    LogFmt(lmtERROR, lmdAll, "SQL", "SQL file not found %1", {path});
    SetSQL({});
    return false;
  }
  std::string joined;
  for (const auto& line : SplitLines(text.str())) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  SetSQL(std::move(joined));
  return true;
}

TStorageStatistics& StorageStatistics() {
  static TStorageStatistics statistics;
  return statistics;
}

void TCustomStorage::StartTiming() {
  if (TimingEnabled) TimingStart = Now();
}

void TCustomStorage::StopTiming() {
  if (!TimingEnabled) return;
  long long elapsed = std::llround(Now() * kMSecsPerDay) - std::llround(TimingStart * kMSecsPerDay);
  if (elapsed <= TimingThreshold) return;
  std::string flat = SQL;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  LogFmt(lmtERROR, lmdAll, "SQL-TIME", "QueryTime: %1 ms, SQL: %2", {elapsed, flat});
}

}  // namespace vx
