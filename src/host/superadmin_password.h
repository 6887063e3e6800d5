// The operator's way back in when the first run's passwords were missed:
// "-superadmin-password=<pw>", or "-superadmin-password" alone to read the
// password from standard input, sets the password of the account
// "superadmin" (creating the account when missing) and ends the process.
// Main thread, during start-up, once the storage is open and before any
// virtual server runs.
#pragma once

#include <string>
#include <vector>

namespace vx {

enum class TSuperAdminSwitchResult {
  Absent,  // the switch was not given: go on with the start-up
  Done,    // the password was stored: end the process with success
  Failed,  // the reason went to standard error and the log: end the process with failure
};

// Finds the switch in args (the program name first, then the arguments; compared without regard to
// case). True when given; password holds the value of the "=" form, fromStdin tells the other form.
bool FindSuperAdminPasswordSwitch(const std::vector<std::string>& args, std::string& password, bool& fromStdin);

// A password the accounts can hold: 1 to kShortStringCapacity characters, no control characters. Empty when acceptable,
// otherwise the reason.
std::string CheckNewPassword(const std::string& password);

// Runs the switch of CommandLineArgs against Storage.
TSuperAdminSwitchResult RunSuperAdminPasswordSwitch();

}  // namespace vx
