// TformMain: the borderless splash window of the desktop front end (client
// area 304 x 245, centred, caption "Voxmere Server"): the splash picture, the
// version label at the lower right and the one-shot splash timer. The splash
// ends when the timer fires or the picture is clicked; closing the window
// (Exit, the end of the desktop session) is reported, not acted on here.
// Owned by TDesktopFrontEnd; main thread only.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace vx {

// A picture that reports a click.
class TClickablePicture : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TformMain : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 304;
  static constexpr int kHeight = 245;
  static constexpr int kSplashMs = 3000;

  TformMain();

  // Starts timerSplash (after the server is up).
  void StartSplash();
  bool SplashEnded() const { return splashEnded_; }

  TClickablePicture* imgFlash;  // the splash picture, 250 x 200
  QLabel* lbVersion;            // "v2.0.r22.b3 Linux", right-aligned
  QTimer* timerSplash;          // one-shot, kSplashMs

 signals:
  // Once, when the splash has gone (the window is hidden by then).
  void SplashFinished();
  // The window is closing: the front end shuts the server down.
  void Closing();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void EndSplash();  // timerSplashTimer, also run by a click on imgFlash

  bool splashEnded_ = false;
  bool closing_ = false;
};

}  // namespace vx
