/*
 * Shows a borderless picture window for a short time, then hides it and reports that through
 * SplashFinished. The timer and a click on the picture both lead to EndSplash, while a close goes
 * through closeEvent and emits Closing. A flag on each path lets its signal out once at most.
 */
#include "desktop/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include "desktop/tray_model.h"

namespace vx {

void TClickablePicture::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  emit Clicked();
}

TformMain::TformMain()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      imgFlash(new TClickablePicture(this)),
      lbVersion(new QLabel(this)),
      timerSplash(new QTimer(this)) {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(QIcon(QString::fromLatin1(kIconPicture)));
  setFixedSize(kWidth, kHeight);
  // The splash's own colours, whatever the desktop's theme.
  setAutoFillBackground(true);
  // Child widgets inherit the palette, so the version label gets its text colour from here too.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0x14, 0x23, 0x33));
  colours.setColor(QPalette::WindowText, QColor(0xc8, 0xd6, 0xe5));
  setPalette(colours);

  imgFlash->setPixmap(QPixmap(QString::fromLatin1(kSplashPicture)));
  // There is no layout, so positions are computed: x is (304 - 250) / 2 = 27, and the picture ends
  // at y 212, above the label that starts at 245 - 26 = 219.
  imgFlash->setGeometry((kWidth - 250) / 2, 12, 250, 200);
  imgFlash->setCursor(Qt::PointingHandCursor);
  connect(imgFlash, &TClickablePicture::Clicked, this, &TformMain::EndSplash);

  lbVersion->setText(VersionLabelText());
  lbVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbVersion->setGeometry(0, kHeight - 26, kWidth - 10, 20);

  timerSplash->setSingleShot(true);
  timerSplash->setInterval(kSplashMs);
  connect(timerSplash, &QTimer::timeout, this, &TformMain::EndSplash);

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void TformMain::StartSplash() { timerSplash->start(); }

void TformMain::EndSplash() {
  // Stopped first, so that after a click the timer does not fire as well.
  timerSplash->stop();
  if (splashEnded_) return;
  splashEnded_ = true;
  hide();
  emit SplashFinished();
}

void TformMain::closeEvent(QCloseEvent* event) {
  event->accept();
  // Qt sends a close event to a hidden window too, so this also runs after the splash has gone,
  // and may run again.
  if (closing_) return;
  closing_ = true;
  timerSplash->stop();
  emit Closing();
}

}  // namespace vx
