#include "host/superadmin_password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "config/process_state.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "storage/storage.h"

namespace vx {

namespace {

constexpr char kSwitch[] = "-superadmin-password";
constexpr char kAccount[] = "superadmin";

// One line of standard input without its line end; the terminal does not echo it.
std::string ReadPasswordFromStdin() {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::fputs("New password for superadmin: ", stderr);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TSuperAdminSwitchResult Fail(const std::string& reason) {
  std::fputs(("superadmin password not set: " + reason + "\n").c_str(), stderr);
  Log(lmtERROR, lmdAll, "SERVER", "superadmin password not set: " + reason);
  return TSuperAdminSwitchResult::Failed;
}

}  // namespace

bool FindSuperAdminPasswordSwitch(const std::vector<std::string>& args, std::string& password, bool& fromStdin) {
  const std::string withValue = std::string(kSwitch) + "=";
  for (size_t i = 1; i < args.size(); ++i) {
    if (StartsWithText(args[i], withValue)) {
      password = args[i].substr(withValue.size());
      fromStdin = false;
      return true;
    }
    if (SameText(args[i], kSwitch)) {
      password.clear();
      fromStdin = true;
      return true;
    }
  }
  return false;
}

std::string CheckNewPassword(const std::string& password) {
  if (password.empty()) return "the password is empty";
  if (password.size() > kShortStringCapacity)
    return "the password is longer than " + std::to_string(kShortStringCapacity) + " characters";
  for (unsigned char c : password)
    if (c < 0x20 || c == 0x7F) return "the password contains a control character";
  return {};
}

TSuperAdminSwitchResult RunSuperAdminPasswordSwitch() {
  std::string password;
  bool fromStdin = false;
  if (!FindSuperAdminPasswordSwitch(CommandLineArgs, password, fromStdin)) return TSuperAdminSwitchResult::Absent;
  if (fromStdin) password = ReadPasswordFromStdin();
  if (std::string problem = CheckNewPassword(password); !problem.empty()) return Fail(problem);
  if (!Storage) return Fail("no database");

  TClientPtr account = NewClient();
  if (!account) return Fail("out of memory");
  account->LoginName = kAccount;
  account->Password = password;
  account->PlayerPrivileges = spSuperAdmin;
  _DBSaveSuperUser(*Storage, account.get());
  FreeAndClearClient(account);

  // The stored account must accept the new password, whatever the database said.
  if (!DBValidLogin(*Storage, 0, kAccount, password)) return Fail("the database did not take the new password");
  Log(lmtWARNING, lmdInfo, "SERVER", "superadmin password set from the command line");
  std::fputs("The password of the account \"superadmin\" has been set.\n", stdout);
  std::fflush(stdout);
  return TSuperAdminSwitchResult::Done;
}

}  // namespace vx
