// Reading the typed stores' records from result rows (storage internal).
//
// A column that the statement does not return leaves the member as it is, so one record type serves the
// statements that return a part of its row; a column that is there but cannot be read raises, as any
// field read does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace vx {

inline void ReadColumn(const TStorageRow& row, std::string_view column, int32_t& out) {
  if (auto* f = row.FindField(column)) out = f->GetAsInteger();
}
inline void ReadColumn(const TStorageRow& row, std::string_view column, bool& out) {
  if (auto* f = row.FindField(column)) out = f->GetAsBoolean();
}
inline void ReadColumn(const TStorageRow& row, std::string_view column, TDateTime& out) {
  if (auto* f = row.FindField(column)) out = f->GetAsDateTime();
}
inline void ReadColumn(const TStorageRow& row, std::string_view column, std::string& out) {
  if (auto* f = row.FindField(column)) out = f->GetAsString();
}

// Every row of a query, each made into a record; empty when the query returned none.
template <typename TRecord, typename TMake>
std::vector<TRecord> ReadRecords(TCustomStorage& storage, const TStatement& statement, TMake make) {
  std::vector<TRecord> out;
  if (auto rows = storage.OpenSQL(statement))
    for (const auto& row : rows->Rows) out.push_back(make(*row));
  return out;
}

}  // namespace vx
