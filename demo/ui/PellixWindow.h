#pragma once

// Pellix's main window: one player in a native child window, the seek bar, nine buttons and the
// menus that drive it.
//
// Threads: everything here runs on the user-interface thread, except the sink operations, which
// the player calls on its command thread; they touch nothing of the window (anything they had to
// do would be queued to the user-interface thread, never waited for).
//
// Lifetime: the player is made on the video area's window when the window is built and is
// destroyed before that window goes (when the dialog ends, at the latest in the destructor):
// timer, closeMedia, destroy, engine clean-up. The video area is never reparented.

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <map>

#include "EngineHooks.h"
#include "MediaEventSink.h"
#include "MediaPacketSink.h"

class QAction;
class QMenuBar;
class QSlider;
class QToolButton;

namespace pellix {

class VideoWidget;

// Command ids of the buttons and menu items (the buttons share their menu item's id).
enum CommandId {
    kIdExit = 1,
    kIdPause = 1007,
    kIdRecord = 1003,
    kIdSnap = 1001,
    kIdSnapJpeg = 32771,
    kIdOptions = 32772,
    kIdAbout = 32773,
    kIdOpenUrl = 32775,
    kIdPlay = 32782,
    kIdStop = 32783,
    kIdFast = 32784,
    kIdSlow = 32785,
    kIdOsd = 32786,
    kIdRotate = 32891,       // the Rotate button
    kIdStepFrame = 32891,    // the "单步" menu item: same id, its own handler
    kIdNextKeyFrame = 32892,
    kIdRatioFill = 32893,
    kIdRatioOriginal = 32894,
    kIdRatio1x1 = 32895,
    kIdRatio16x9 = 32896,
    kIdRatio4x3 = 32897,
    kIdOpen = 57601,
    kIdClose = 57602,
};

class PellixWindow : public QDialog, public av::MediaEventSink, public av::MediaPacketSink {
public:
    explicit PellixWindow(EngineHooks engine, QWidget* parent = nullptr);
    ~PellixWindow() override;

    // Opens url and starts playing it; a playing media is closed first. Always true: a failed
    // open changes nothing and shows nothing.
    bool openMedia(const QString& url);
    void closeMedia();
    // Plays the open media; after Stop, which closes it, opens the last media again first.
    void startPlay();
    void stopMedia();
    // Play, Pause, Stop, Fast, Slow and Osd together; the seek bar goes back to 0.
    void enableControls(bool on);

    void rotate();
    void record();
    void snapBitmap();
    void snapJpeg();
    void addOverlay();
    void openUrl();
    void openFile();
    void showAbout();

    // Timer 1: the seek bar follows the playing position unless the user holds it.
    void updateSeekBar();

    // Timer, closeMedia, destroy, engine clean-up; nothing once done.
    void teardownPlayer();

    av::Sorvan* player() const { return player_; }
    QToolButton* button(int id) const;
    QAction* menuAction(int id) const;
    QSlider* seekBar() const { return seekBar_; }
    VideoWidget* videoArea() const { return video_; }
    const QStringList& history() const { return history_; }
    const QString& currentUrl() const { return currentUrl_; }
    // The picture number the Record button shows.
    int recordPicture() const;
    // What the last start of an encoded recording answered (-1 before any).
    int lastEncodeRecordResult() const { return lastEncodeRecordResult_; }
    bool seekTimerRunning() const { return seekTimer_.isActive(); }

    // Player's command thread: nothing visible happens.
    void onMediaEvent(av::Sorvan* player, int type, int64_t value) override;
    void onMediaFormat(const MFormat* format) override;
    void onMediaPacket(const MPacket* packet) override;
    void onMediaEnd() override;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupPlayer();
    // play, then Play disabled and Pause enabled.
    void playOpenMedia();
    void buildMenus();
    void buildButtons();
    void layoutControls();
    void setRecordPicture(int picture);
    void seekToBar(int position);
    QAction* addCommand(QMenu* menu, const QString& text, int id, void (PellixWindow::*handler)());

    EngineHooks engine_;
    av::Sorvan* player_ = nullptr;
    bool dragging_ = false;
    int angle_ = 0;  // rotation of the picture, grows by quarter turns
    int lastEncodeRecordResult_ = -1;
    QString currentUrl_;
    QString lastMedia_;  // the last media opened, whichever way
    QStringList history_;
    QTimer seekTimer_;

    QMenuBar* menuBar_ = nullptr;
    VideoWidget* video_ = nullptr;
    QSlider* seekBar_ = nullptr;
    std::map<int, QToolButton*> buttons_;
    std::map<int, QAction*> actions_;
};

}  // namespace pellix
