// Typed result fields of the storage, and the text forms shared by fields and binding.
//
// A result column's type is given by the prefix of its name: "s_" text, "i_" integer, "b_" boolean,
// "dt_" date-time. Each field class holds one value and implements the getters and setters that make
// sense for it; the others throw EAbstractError (a programming error). Text that cannot be parsed
// throws EConvertError. Fields are plain values: they are owned by their TStorageRow and used by one
// thread at a time (the thread that owns the result set).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "platform/log_file.h"

namespace vx {

// Raised for a missing column, an unusable database and a column without a known type prefix.
class EInvalidField : public ENamedError {
 public:
  explicit EInvalidField(const std::string& message) : ENamedError("EInvalidField", message) {}
};

// Raised when a text cannot be read as the field's type.
class EConvertError : public ENamedError {
 public:
  explicit EConvertError(const std::string& message) : ENamedError("EConvertError", message) {}
};

// Raised when a getter or setter is called that the field's class does not offer.
class EAbstractError : public ENamedError {
 public:
  explicit EAbstractError(const std::string& message) : ENamedError("EAbstractError", message) {}
};

// Text forms. Integer: decimal with a leading "-" when negative. Boolean: "-1" for true, "0" for
// false; parsing accepts any integer (0 false, else true) or "true"/"false" in any case.
// Date-time: "ddmmyyyyhhnnsszzz"; parsing a text that is not 17 characters long yields 0.
std::string IntegerToText(int32_t value);
int32_t TextToInteger(std::string_view text);  // throws EConvertError
std::string BooleanToText(bool value);
bool TextToBoolean(std::string_view text);  // throws EConvertError
std::string DateTimeToText(TDateTime value);
TDateTime TextToDateTime(std::string_view text);  // throws EConvertError for 17 characters that are no date

enum class TStorageFieldType { ftString, ftInteger, ftBoolean, ftDateTime, ftUnknown };
// The type that the prefix of a column name selects (case-sensitive, as the columns are written).
TStorageFieldType FieldTypeOfColumn(std::string_view columnName);

// The one copy of a column name that every field of that name refers to: a result row holds dozens of
// fields, and a name of its own for each would cost an allocation per field. The names come from the
// statement files and the tables, never from outside input, so the set stays small. Any thread.
const std::string& InternedColumnName(std::string_view name);
// A name that InternedColumnName returned: a field made with it refers to it without a second lookup.
struct TInternedName {
  const std::string& Text;
};

class TCustomStorageField {
 public:
  explicit TCustomStorageField(TInternedName name) : Name(name.Text) {}
  explicit TCustomStorageField(std::string_view name) : TCustomStorageField(TInternedName{InternedColumnName(name)}) {}
  virtual ~TCustomStorageField() = default;

  virtual std::string GetAsString() const;
  virtual bool GetAsBoolean() const;
  virtual int32_t GetAsInteger() const;
  virtual void SetAsString(std::string_view text);
  virtual void SetAsBoolean(bool value);
  virtual void SetAsInteger(int32_t value);
  virtual void SetAsDateTime(TDateTime value);
  virtual TDateTime GetAsDateTime() const;

  const std::string& Name;
};

class TStringStorageField : public TCustomStorageField {
 public:
  using TCustomStorageField::TCustomStorageField;
  std::string GetAsString() const override { return Value; }
  void SetAsString(std::string_view text) override { Value = std::string(text); }
  std::string Value;
};

class TIntegerStorageField : public TCustomStorageField {
 public:
  using TCustomStorageField::TCustomStorageField;
  std::string GetAsString() const override { return IntegerToText(Value); }
  int32_t GetAsInteger() const override { return Value; }
  void SetAsString(std::string_view text) override { Value = TextToInteger(text); }
  void SetAsInteger(int32_t value) override { Value = value; }
  int32_t Value = 0;
};

class TBooleanStorageField : public TCustomStorageField {
 public:
  using TCustomStorageField::TCustomStorageField;
  std::string GetAsString() const override { return BooleanToText(Value); }
  bool GetAsBoolean() const override { return Value; }
  int32_t GetAsInteger() const override { return Value ? 1 : 0; }
  void SetAsString(std::string_view text) override { Value = TextToBoolean(text); }
  void SetAsBoolean(bool value) override { Value = value; }
  void SetAsInteger(int32_t value) override { Value = (value & 0xFF) != 0; }  // the low byte, as stored
  bool Value = false;
};

class TDateTimeStorageField : public TCustomStorageField {
 public:
  using TCustomStorageField::TCustomStorageField;
  std::string GetAsString() const override { return DateTimeToText(Value); }
  void SetAsString(std::string_view text) override { Value = TextToDateTime(text); }
  void SetAsDateTime(TDateTime value) override { Value = value; }
  TDateTime GetAsDateTime() const override { return Value; }
  TDateTime Value = 0;
};

// A new empty field of the class the column's prefix selects; null for an unknown prefix.
std::unique_ptr<TCustomStorageField> NewFieldForColumn(std::string_view columnName);
// The same for a column whose type is known (ftUnknown: null).
std::unique_ptr<TCustomStorageField> NewField(TStorageFieldType type, TInternedName columnName);

}  // namespace vx
