// TRowList: a generated list of a web page, one row template filled once per
// item. Used by one page build (one request thread).
#pragma once

#include <string>

#include "admin/web_interface.h"
#include "platform/log_file.h"

namespace vx {

// Each row is substituted on its own, in one pass. Rows whose forms change something get the session's
// form token. The list stops growing at the page size limit.
struct TRowList {
  TWebInterface& Web;
  TWebResponse& Response;
  const char* Template;
  std::string FormToken;
  std::string RowText;
  std::string Result;

  // Loads the row template; a missing one answers with the error box and gives false.
  bool Ready() {
    if (!Web.FileCheck(Template)) {
      Web.DisplayError("error occured", FormatArgs("file %1 was not found", {Template}), Response, "index.html");
      return false;
    }
    RowText = Web.LoadFile(Template);
    return true;
  }
  void Add(TPageValues& row) {
    row.Set(kFormTokenField, FormToken);
    if (Result.size() < kMaxPageSize) Result += row.Apply(RowText);
  }
};

}  // namespace vx
