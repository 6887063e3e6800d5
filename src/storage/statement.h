// TStatement: one statement to run and the values bound to its parameters, as a plain value.
//
// A caller builds the statement, binds its values and hands it to the storage (TCustomStorage::ExecSQL,
// OpenSQL, InsertSQL), which reads the statement's text and binds the values through the database's own
// parameter mechanism; values never become SQL text. The storage keeps nothing of it after the call.
//
// Binding: a parameter ":name" of the statement takes the value bound under that name, compared without
// regard to case (the leading ":" may be left out when binding). The first value bound to a name is the
// one used; a name the statement does not hold is never looked at; a parameter left unbound is NULL.
//
// Threads: a statement is owned by the thread that built it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/date_time.h"

namespace vx {

// A value given to one of the Bind operations.
using TBoundValue = std::variant<std::string, bool, TDateTime, int64_t>;

class TStatement {
 public:
  enum class TSource {
    File,  // a statement file of the storage's statement directory (the usual case)
    Path,  // a statement file by its full path
    Text,  // the text itself: the storage's own short statements, and tests
  };

  // The statement file "<fileName>" of the storage's statement directory.
  explicit TStatement(std::string fileName) : TStatement(TSource::File, std::move(fileName)) {}
  static TStatement FromPath(std::string path) { return TStatement(TSource::Path, std::move(path)); }
  static TStatement FromText(std::string sql) { return TStatement(TSource::Text, std::move(sql)); }

  TStatement& BindString(std::string_view name, std::string value) { return Bind(name, std::move(value)); }
  TStatement& BindBoolean(std::string_view name, bool value) { return Bind(name, value); }
  TStatement& BindDateTime(std::string_view name, TDateTime value) { return Bind(name, value); }
  TStatement& BindInteger(std::string_view name, int64_t value) { return Bind(name, value); }
  TStatement& Bind(std::string_view name, TBoundValue value);

  // The value bound to the parameter (with or without its ":"), or null when none was bound.
  const TBoundValue* Find(std::string_view parameterName) const;

  TSource Source() const { return source_; }
  // The file name, the path or the text, as Source says.
  const std::string& Name() const { return name_; }

 private:
  TStatement(TSource source, std::string name) : source_(source), name_(std::move(name)) {}

  struct TBinding {
    std::string Key;  // lower-cased, with its ":"
    TBoundValue Value;
  };
  TSource source_;
  std::string name_;
  std::vector<TBinding> bindings_;  // in bind order; the first of a name wins
};

}  // namespace vx
