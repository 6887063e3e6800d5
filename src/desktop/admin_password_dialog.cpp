/*
 * Builds a fixed-size dialog that shows two name and password pairs as read-only text above a
 * Close button. The constructor does all the work: it creates the fields up front, LoginGroup then
 * sets each pair in a titled box, and the size is worked out last, once the layout holds
 * everything. Closing only hides the dialog, so the object and the passwords in its fields last
 * until the owner deletes it.
 */
#include "desktop/admin_password_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace vx {

namespace {

// Read-only rather than disabled, so the text can still be selected and copied. The string is
// decoded as UTF-8.
QLineEdit* ReadOnlyField(const std::string& text, QWidget* parent) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setReadOnly(true);
  return edit;
}

// The fields arrive as children of the dialog; adding them to the form makes them children of the
// group, which deletes them from then on.
QGroupBox* LoginGroup(const QString& nameCaption, QLineEdit* name, const QString& passwordCaption, QLineEdit* password,
                      QWidget* parent) {
  auto* group = new QGroupBox(QStringLiteral("Login Information"), parent);
  auto* form = new QFormLayout(group);
  form->setContentsMargins(8, 4, 8, 6);
  form->setVerticalSpacing(4);
  // One caption width for both groups, so that their fields line up.
  const int captionWidth = group->fontMetrics().horizontalAdvance(QStringLiteral("SAdmin UserName")) + 6;
  for (auto [caption, field] : {std::pair{nameCaption, name}, std::pair{passwordCaption, password}}) {
    auto* label = new QLabel(caption, group);
    label->setFixedWidth(captionWidth);
    label->setBuddy(field);
    form->addRow(label, field);
  }
  return group;
}

}  // namespace

TformDisplayAdminPw::TformDisplayAdminPw(const std::string& adminPassword, const std::string& superAdminPassword,
                                         QWidget* parent)
    : QDialog(parent),
      lbExplanation1(new QLabel(this)),
      lbExplanation2(new QLabel(this)),
      editUserName(ReadOnlyField("admin", this)),
      editPassword(ReadOnlyField(adminPassword, this)),
      editSUserName(ReadOnlyField("superadmin", this)),
      editSPassword(ReadOnlyField(superAdminPassword, this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)) {
  setWindowTitle(QStringLiteral("New admin password"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  lbExplanation1->setText(
      QStringLiteral("New passwords were created for the server. This occurs when the Voxmere server is started for "
                     "the first time."));
  // The passwords are kept nowhere in the clear: not in server.log, not in the database.
  lbExplanation2->setTextFormat(Qt::RichText);
  // The line break and the indent before the switch are HTML, so this label has to stay in
  // rich-text mode.
  lbExplanation2->setText(
      QStringLiteral("They are shown only now and are not saved in the server.log file. Please save them carefully "
                     "or better yet, change them soon via the webadmin. A lost superadmin password is reset by "
                     "starting the server once with:<br>&nbsp;&nbsp;-superadmin-password"));
  auto* explanation = new QGroupBox(QStringLiteral("Explanation"), this);
  auto* texts = new QVBoxLayout(explanation);
  texts->setContentsMargins(8, 4, 8, 6);
  texts->setSpacing(4);
  for (QLabel* label : {lbExplanation1, lbExplanation2}) {
    // Wrapping makes a label's height depend on its width, which is why the height below is asked
    // for at kWidth.
    label->setWordWrap(true);
    texts->addWidget(label);
  }

  // Enter closes the dialog, even while a read-only field has the focus.
  btnClose->setDefault(true);
  btnClose->setAutoDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(explanation);
  layout->addWidget(
      LoginGroup(QStringLiteral("Admin UserName"), editUserName, QStringLiteral("Admin Password"), editPassword, this));
  layout->addWidget(LoginGroup(QStringLiteral("SAdmin UserName"), editSUserName, QStringLiteral("SAdmin Password"),
                               editSPassword, this));
  layout->addWidget(btnClose, 0, Qt::AlignRight);

  // The dialog's size, grown only where the desktop's font needs more room for the texts.
  const int needed =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(kWidth) : layout->totalMinimumSize().height();
  // Must come after the last addWidget, or the measured height misses a part. If the layout needs
  // 310 pixels, the dialog becomes 345 x 310; if it needs 250, it stays at 345 x 292.
  setFixedSize(kWidth, std::max(kHeight, needed));
}

}  // namespace vx
