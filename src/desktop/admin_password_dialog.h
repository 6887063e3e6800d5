// TformDisplayAdminPw: the dialog "New admin password" of the first run,
// showing the generated accounts "admin" and "superadmin" with their
// passwords in read-only fields. Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

namespace vx {

class TformDisplayAdminPw : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 345;
  static constexpr int kHeight = 292;

  TformDisplayAdminPw(const std::string& adminPassword, const std::string& superAdminPassword,
                      QWidget* parent = nullptr);

  QLabel* lbExplanation1;
  QLabel* lbExplanation2;
  QLineEdit* editUserName;   // "admin"
  QLineEdit* editPassword;   // the admin password
  QLineEdit* editSUserName;  // "superadmin"
  QLineEdit* editSPassword;  // the superadmin password
  QPushButton* btnClose;     // the default button
};

}  // namespace vx
