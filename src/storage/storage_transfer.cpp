#include "storage/storage_transfer.h"

namespace vx {

const char* const kStorageTables[6] = {
    "vx2_servers", "vx2_server_privileges", "vx2_channels", "vx2_channel_privileges", "vx2_clients", "vx2_bans"};

namespace {

// The table names are the fixed ones above and the column names come from the table itself, so these
// texts carry no outside input; every value is bound.
std::unique_ptr<TStorageContainer> ReadTable(TCustomStorage& storage, const std::string& table) {
  return storage.OpenSQL(TStatement::FromText("SELECT * FROM " + table + " ORDER BY 1;"));
}

bool InsertRow(TCustomStorage& storage, const std::string& table, const TStorageRow& row) {
  std::string columns, values;
  for (const auto& field : row.Fields) {
    columns += (columns.empty() ? "" : ", ") + field->Name;
    values += (values.empty() ? ":" : ", :") + field->Name;
  }
  TStatement insert = TStatement::FromText("INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ");");
  for (const auto& field : row.Fields) {
    const std::string parameter = ":" + field->Name;
    switch (FieldTypeOfColumn(field->Name)) {
      case TStorageFieldType::ftInteger:
        insert.BindInteger(parameter, field->GetAsInteger());
        break;
      case TStorageFieldType::ftBoolean:
        insert.BindBoolean(parameter, field->GetAsBoolean());
        break;
      case TStorageFieldType::ftDateTime:
        // "Never" (an empty or NULL date-time) stays empty rather than becoming 30 December 1899.
        if (field->GetAsDateTime() == 0)
          insert.BindString(parameter, "");
        else
          insert.BindDateTime(parameter, field->GetAsDateTime());
        break;
      default:
        insert.BindString(parameter, field->GetAsString());
    }
  }
  return storage.ExecSQL(insert).Ok;
}

}  // namespace

bool CopyStorageTables(TCustomStorage& from, TCustomStorage& to, int64_t& rows, std::string& error) {
  rows = 0;
  try {
    for (const char* table : kStorageTables) {
      if (ReadTable(to, table)) {
        error = std::string("the table ") + table + " of the target database is not empty";
        return false;
      }
    }
    for (const char* table : kStorageTables) {
      auto source = ReadTable(from, table);
      if (!source) continue;
      for (source->First(); !source->Eof(); source->Next()) {
        if (!InsertRow(to, table, source->CurrentRow())) {
          error = std::string("a row of ") + table + " could not be written (see the log)";
          return false;
        }
        ++rows;
      }
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace vx
