#include "storage/storage_fields.h"

#include <unordered_set>

#include "platform/mutex.h"
#include "platform/text_utils.h"

namespace vx {

namespace {
// Hashes texts and views alike, so that a lookup by view makes no string.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

struct TNameTable {
  TMutex Lock;
  std::unordered_set<std::string, TNameHash, std::equal_to<>> Names GUARDED_BY(Lock);
};

[[noreturn]] void Abstract(const std::string& field, const char* operation) {
  throw EAbstractError(std::string("Abstract Error: ") + operation + " on field " + field);
}
}  // namespace

std::string IntegerToText(int32_t value) { return std::to_string(value); }

int32_t TextToInteger(std::string_view text) {
  long long v = 0;
  if (!TryStrToInt(text, v) || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

std::string BooleanToText(bool value) { return value ? "-1" : "0"; }

bool TextToBoolean(std::string_view text) {
  long long v = 0;
  if (TryStrToInt(text, v)) return v != 0;
  std::string t = Trim(text);
  if (SameText(t, "true")) return true;
  if (SameText(t, "false")) return false;
  throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

std::string DateTimeToText(TDateTime value) { return DateTimeToCompact(value); }

TDateTime TextToDateTime(std::string_view text) {
  if (text.size() != 17) return 0;
  TDateTime out = 0;
  if (!CompactToDateTime(text, out)) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return out;
}

TStorageFieldType FieldTypeOfColumn(std::string_view n) {
  if (n.substr(0, 2) == "s_") return TStorageFieldType::ftString;
  if (n.substr(0, 2) == "i_") return TStorageFieldType::ftInteger;
  if (n.substr(0, 2) == "b_") return TStorageFieldType::ftBoolean;
  if (n.substr(0, 3) == "dt_") return TStorageFieldType::ftDateTime;
  return TStorageFieldType::ftUnknown;
}

const std::string& InternedColumnName(std::string_view name) {
  static TNameTable table;
  TLockGuard guard(table.Lock);
  auto it = table.Names.find(name);
  if (it == table.Names.end()) it = table.Names.emplace(name).first;
  return *it;  // elements of an unordered_set keep their address
}

std::unique_ptr<TCustomStorageField> NewFieldForColumn(std::string_view columnName) {
  const TStorageFieldType type = FieldTypeOfColumn(columnName);
  if (type == TStorageFieldType::ftUnknown) return nullptr;  // nothing interned for a name no field takes
  return NewField(type, TInternedName{InternedColumnName(columnName)});
}

std::unique_ptr<TCustomStorageField> NewField(TStorageFieldType type, TInternedName columnName) {
  switch (type) {
    case TStorageFieldType::ftString:
      return std::make_unique<TStringStorageField>(columnName);
    case TStorageFieldType::ftInteger:
      return std::make_unique<TIntegerStorageField>(columnName);
    case TStorageFieldType::ftBoolean:
      return std::make_unique<TBooleanStorageField>(columnName);
    case TStorageFieldType::ftDateTime:
      return std::make_unique<TDateTimeStorageField>(columnName);
    case TStorageFieldType::ftUnknown:
      break;
  }
  return nullptr;
}

std::string TCustomStorageField::GetAsString() const { Abstract(Name, "GetAsString"); }
bool TCustomStorageField::GetAsBoolean() const { Abstract(Name, "GetAsBoolean"); }
int32_t TCustomStorageField::GetAsInteger() const { Abstract(Name, "GetAsInteger"); }
void TCustomStorageField::SetAsString(std::string_view) { Abstract(Name, "SetAsString"); }
void TCustomStorageField::SetAsBoolean(bool) { Abstract(Name, "SetAsBoolean"); }
void TCustomStorageField::SetAsInteger(int32_t) { Abstract(Name, "SetAsInteger"); }
void TCustomStorageField::SetAsDateTime(TDateTime) { Abstract(Name, "SetAsDateTime"); }
TDateTime TCustomStorageField::GetAsDateTime() const { Abstract(Name, "GetAsDateTime"); }

}  // namespace vx
