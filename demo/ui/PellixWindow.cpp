/*
 * Runs the player window: it creates the engine's player on the video widget, turns buttons, menu
 * entries and the seek bar into player calls, and places its child widgets by hand. The
 * constructor builds the widgets first, then the player, then the button handlers. Opening media
 * starts play and a one-second timer that moves the seek bar. The player is released once, by
 * done() or the destructor. Handlers check player_, so the window also works without one.
 */
#include "PellixWindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QToolButton>

#include <string>

#include "AboutDialog.h"
#include "AddWordDialog.h"
#include "ButtonPictures.h"
#include "FileUtil.h"
#include "PellixLogic.h"
#include "PellixSettings.h"
#include "Pranel.h"
#include "Sorvan.h"
#include "UrlDialog.h"
#include "VideoWidget.h"

namespace pellix {

namespace {

constexpr int kPlayingState = 2;
constexpr int kSeekTimerInterval_ms = 1000;
constexpr int kSeekBarPageStep = 5;
constexpr int kSeekBarLineStep = 2;
constexpr int kButtonIconSize = 32;
constexpr int kOverlaySlots = 8;
// Encoded recordings: the store channel, and how long each file runs.
const char* const kRecordChannel = "c1";
constexpr int kRecordFileDuration_s = 60;
constexpr int kInitialWidth = 800;
constexpr int kInitialHeight = 600;

// One row drives a button's creation, icon, tooltip and handler lookup, and its position in the
// table picks its rectangle in layoutControls().
struct ButtonSpec {
    int id;
    int picture;
    const char* tooltip;
};

// In layout order.
const ButtonSpec kButtons[kButtonCount] = {
    {kIdPlay, kPicturePlay, "播放"},         {kIdPause, kPicturePause, "暂停"},
    {kIdStop, kPictureStop, "停止"},         {kIdSlow, kPictureSlow, "慢速播放"},
    {kIdFast, kPictureFast, "快速播放"},     {kIdRotate, kPictureRotate, "画面旋转"},
    {kIdOsd, kPictureOsd, "添加字幕"},       {kIdRecord, kPictureRecordIdle, "录像"},
    {kIdSnap, kPictureSnap, "抓拍"},
};

// Rect holds edges while QRect takes a size: left 10 and right 110 give a width of 100.
QRect toQRect(const Rect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

PellixWindow::PellixWindow(EngineHooks engine, QWidget* parent) : QDialog(parent), engine_(std::move(engine)) {
    setWindowTitle(QStringLiteral("Pellix"));
    setWindowIcon(buttonPicture(kPictureProgram));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(kInitialWidth, kInitialHeight);

    menuBar_ = new QMenuBar(this);
    buildMenus();
    video_ = new VideoWidget(this);
    video_->setDoubleClickHandler([this] { setWindowState(windowState() | Qt::WindowMaximized); });
    seekBar_ = new QSlider(Qt::Horizontal, this);
    seekBar_->setObjectName(QStringLiteral("control1004"));
    // While the thumb is held, dragging_ keeps the timer from pulling it back to the playing
    // position.
    connect(seekBar_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(seekBar_, &QSlider::sliderReleased, this, [this] {
        // Seeks before dragging_ is cleared, so the bar is not updated from the old position in
        // between.
        seekToBar(seekBar_->sliderPosition());
        dragging_ = false;
    });
    // Clicks beside the thumb and keys move the bar by a page or a line: seek there at once.
    connect(seekBar_, &QSlider::actionTriggered, this, [this](int action) {
        // At this signal sliderPosition() already has the new place but value() does not. Drags
        // are left to the release handler. The timer's setValue() does not raise this signal and
        // so causes no seek.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction &&
            !seekBar_->isSliderDown())
            seekToBar(seekBar_->sliderPosition());
    });
    // All buttons must exist before setupPlayer(), because enableControls() and layoutControls()
    // fetch them with at(), which throws for a missing id.
    for (const ButtonSpec& spec : kButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("button%1").arg(spec.id));
        buttons_[spec.id] = button;
    }
    seekTimer_.setInterval(kSeekTimerInterval_ms);
    connect(&seekTimer_, &QTimer::timeout, this, [this] { updateSeekBar(); });

    setupPlayer();
    buildButtons();
}

PellixWindow::~PellixWindow() {
    teardownPlayer();
}

// Needs video_ in place, as the player is created on its native window. If no player comes back,
// the controls are still set up and stay disabled.
void PellixWindow::setupPlayer() {
    if (engine_.startup) engine_.startup();
    player_ = engine_.create ? engine_.create(video_->nativeWindow()) : nullptr;
    if (player_) player_->setEventSink(this);
    enableControls(false);
    seekBar_->setRange(0, kSeekBarMax);
    seekBar_->setPageStep(kSeekBarPageStep);
    seekBar_->setSingleStep(kSeekBarLineStep);
    layoutControls();
    history_ += defaultAddresses();
}

void PellixWindow::buildButtons() {
    // Pause, slow and fast are absent because they call the player directly and are connected
    // after the loop.
    const std::map<int, void (PellixWindow::*)()> handlers = {
        {kIdPlay, &PellixWindow::startPlay}, {kIdStop, &PellixWindow::stopMedia},
        {kIdRotate, &PellixWindow::rotate},  {kIdOsd, &PellixWindow::addOverlay},
        {kIdRecord, &PellixWindow::record},  {kIdSnap, &PellixWindow::snapBitmap},
    };
    for (const ButtonSpec& spec : kButtons) {
        QToolButton* button = buttons_.at(spec.id);
        button->setIcon(buttonPicture(spec.picture));
        button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
        // Remembers the picture number beside the icon, since a QIcon cannot tell which picture it
        // was made from; recordPicture() reads it back.
        button->setProperty("picture", spec.picture);
        button->setToolTip(QString::fromUtf8(spec.tooltip));
        const auto handler = handlers.find(spec.id);
        if (handler != handlers.end()) {
            connect(button, &QToolButton::clicked, this, [this, method = handler->second] { (this->*method)(); });
        }
    }
    connect(buttons_.at(kIdPause), &QToolButton::clicked, this, [this] {
        if (player_) player_->togglePlay();
    });
    connect(buttons_.at(kIdSlow), &QToolButton::clicked, this, [this] {
        if (player_) player_->slower();
    });
    connect(buttons_.at(kIdFast), &QToolButton::clicked, this, [this] {
        if (player_) player_->faster();
    });
}

// A null handler means the caller connects the returned action itself. Menu and button ids
// overlap, for instance kIdPlay, but live in separate maps.
QAction* PellixWindow::addCommand(QMenu* menu, const QString& text, int id, void (PellixWindow::*handler)()) {
    QAction* action = menu->addAction(text);
    action->setData(id);
    if (handler) connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    actions_[id] = action;
    return action;
}

void PellixWindow::buildMenus() {
    QMenu* file = menuBar_->addMenu(QStringLiteral("文件"));
    addCommand(file, QStringLiteral("打开"), kIdOpen, &PellixWindow::openFile);
    addCommand(file, QStringLiteral("打开URL"), kIdOpenUrl, &PellixWindow::openUrl);
    addCommand(file, QStringLiteral("关闭"), kIdClose, &PellixWindow::closeMedia);
    QAction* exit = addCommand(file, QStringLiteral("退出"), kIdExit, nullptr);
    // accept() ends in done(), so leaving by the menu releases the player too.
    connect(exit, &QAction::triggered, this, [this] { accept(); });

    QMenu* view = menuBar_->addMenu(QStringLiteral("视图"));
    // The pairs go to setRatio() unchanged; -1, -1 and 0, 0 are the markers for the fill and
    // original entries, not real proportions.
    const struct {
        const char* text;
        int id;
        int width;
        int height;
    } ratios[] = {
        {"填充显示窗口", kIdRatioFill, -1, -1}, {"原始比例", kIdRatioOriginal, 0, 0}, {"1:1", kIdRatio1x1, 1, 1},
        {"16:9", kIdRatio16x9, 16, 9},          {"4:3", kIdRatio4x3, 4, 3},
    };
    for (const auto& ratio : ratios) {
        QAction* action = addCommand(view, QString::fromUtf8(ratio.text), ratio.id, nullptr);
        // Width and height are captured by value because the table is gone once this function
        // returns.
        connect(action, &QAction::triggered, this, [this, w = ratio.width, h = ratio.height] {
            if (player_) player_->setRatio(w, h);
        });
    }

    QMenu* control = menuBar_->addMenu(QStringLiteral("控制"));
    addCommand(control, QStringLiteral("播放/暂停"), kIdPlay, &PellixWindow::startPlay);
    addCommand(control, QStringLiteral("停止"), kIdStop, &PellixWindow::stopMedia);
    connect(addCommand(control, QStringLiteral("快进"), kIdFast, nullptr), &QAction::triggered, this, [this] {
        if (player_) player_->faster();
    });
    connect(addCommand(control, QStringLiteral("慢进"), kIdSlow, nullptr), &QAction::triggered, this, [this] {
        if (player_) player_->slower();
    });
    connect(addCommand(control, QStringLiteral("单步"), kIdStepFrame, nullptr), &QAction::triggered, this, [this] {
        if (player_) player_->stepFrame();
    });
    connect(addCommand(control, QStringLiteral("下一关键帧"), kIdNextKeyFrame, nullptr), &QAction::triggered, this,
            [this] {
                if (player_) player_->stepKeyFrame();
            });
    addCommand(control, QStringLiteral("抓图"), kIdSnapJpeg, &PellixWindow::snapJpeg);

    QAction* options = menuBar_->addAction(QStringLiteral("选项"));
    options->setData(static_cast<int>(kIdOptions));
    actions_[kIdOptions] = options;

    QMenu* help = menuBar_->addMenu(QStringLiteral("帮助"));
    addCommand(help, QStringLiteral("关于"), kIdAbout, &PellixWindow::showAbout);
}

// Gives null for an unknown id, unlike the at() lookups used inside the class.
QToolButton* PellixWindow::button(int id) const {
    const auto found = buttons_.find(id);
    return found == buttons_.end() ? nullptr : found->second;
}

QAction* PellixWindow::menuAction(int id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

int PellixWindow::recordPicture() const {
    return buttons_.at(kIdRecord)->property("picture").toInt();
}

// Ends running play, sets the packet sink and the properties, then opens. Only when open() returns
// 0 is the address remembered and play started. The return value is true either way, so it does
// not tell whether the media opened.
bool PellixWindow::openMedia(const QString& url) {
    if (!player_) return true;
    if (player_->getState() == kPlayingState) closeMedia();
    player_->setPacketSink(this);
    for (const OpenProperty& property : kOpenProperties) player_->setProp(property.name, property.value);
    // Kept in a named variable so that the pointer stays valid during open().
    const QByteArray address = url.toUtf8();
    if (player_->open(address.constData(), "") == 0) {
        lastMedia_ = url;
        // Must come before playOpenMedia(): this enables Play, and that call then disables it in
        // favour of Pause.
        enableControls(true);
        playOpenMedia();
        seekTimer_.start();
    }
    return true;
}

// Stops without calling close() on the player, which is what separates it from stopMedia().
void PellixWindow::closeMedia() {
    if (player_) player_->stop();
    enableControls(false);
    seekTimer_.stop();
}

void PellixWindow::startPlay() {
    // Stop closed the media: play it again from the start.
    if (player_ && !player_->isOpen() && !lastMedia_.isEmpty()) {
        openMedia(lastMedia_);
        return;
    }
    // Reached when media is still open, or when there is none to reopen.
    playOpenMedia();
}

void PellixWindow::playOpenMedia() {
    if (player_) player_->play();
    buttons_.at(kIdPlay)->setEnabled(false);
    buttons_.at(kIdPause)->setEnabled(true);
}

// Closes the media as well, so isOpen() is false at the next startPlay() and lastMedia_ is opened
// again. The seek timer keeps running, but updateSeekBar() ignores its ticks unless the player is
// playing.
void PellixWindow::stopMedia() {
    if (player_) {
        player_->stop();
        player_->close();
    }
    enableControls(false);
    // Has to follow enableControls(false), which disables Play with the rest; without it the user
    // could not restart from the button.
    buttons_.at(kIdPlay)->setEnabled(true);
}

// Rotate, record and snap are not in the list and keep their state. The bar goes back to 0 whether
// controls are turned on or off, without seeking.
void PellixWindow::enableControls(bool on) {
    for (int id : {kIdPlay, kIdPause, kIdStop, kIdFast, kIdSlow, kIdOsd}) buttons_.at(id)->setEnabled(on);
    seekBar_->setValue(0);
}

void PellixWindow::updateSeekBar() {
    if (!player_ || dragging_ || player_->getState() != kPlayingState) return;
    seekBar_->setValue(seekBarPosition(player_->getTime(), player_->getDuration()));
}

void PellixWindow::seekToBar(int position) {
    if (player_) player_->seek(seekTargetMs(position, player_->getDuration()));
}

// Each press adds 90 and passes the running total, not the step, to rotateFilter().
void PellixWindow::rotate() {
    angle_ += 90;
    if (player_) player_->setVideoFilter(rotateFilter(angle_).c_str());
}

// Works as a toggle and asks the player, not a flag of its own, whether a recording is running.
// The icon changes to recording only if the start returned 0.
void PellixWindow::record() {
    if (!player_) return;
    if (player_->isRecording()) {
        player_->stopEncodeRecord();
        setRecordPicture(kPictureRecordIdle);
        return;
    }
    const std::string folder = QDir::currentPath().toStdString() + "/" + kRecordFolder;
    // The folder is made before the player is told to store there.
    comn::makeDirectories(folder);
    player_->setEncodeStore(folder.c_str(), kRecordChannel, kRecordFileDuration_s);
    lastEncodeRecordResult_ = player_->startEncodeRecord();
    if (lastEncodeRecordResult_ == 0) setRecordPicture(kPictureRecording);
}

void PellixWindow::setRecordPicture(int picture) {
    QToolButton* button = buttons_.at(kIdRecord);
    button->setIcon(buttonPicture(picture));
    button->setProperty("picture", picture);
}

void PellixWindow::snapBitmap() {
    if (!player_) return;
    // Makes the folder relative to the current directory, ahead of the snapshot.
    comn::makeDirectories(std::string(kSnapFolder));
    player_->snap(bmpSnapPath(localTimeNow()).c_str());
}

void PellixWindow::snapJpeg() {
    if (player_) player_->snap(jpegSnapPath(localTimeNow()).c_str());
}

// Creates the overlay slots before the dialog opens. Accepting writes slot 0, so a later overlay
// takes the place of the earlier one; cancelling clears the overlay.
void PellixWindow::addOverlay() {
    if (!player_) return;
    player_->createOsd(kOverlaySlots);
    AddWordDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        const OsdParam item = buildOverlayItem(dialog.values());
        player_->setOsd(0, &item);
    } else {
        player_->clearOsd();
    }
}

void PellixWindow::openUrl() {
    UrlDialog dialog(defaultUrl(), history_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    currentUrl_ = dialog.url();
    // Recorded before opening, so the address is offered again even if it fails to open. Repeated
    // addresses are added again.
    history_.append(currentUrl_);
    openMedia(currentUrl_);
}

void PellixWindow::openFile() {
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), startFolder(), QStringLiteral("All Files (*)"));
    // A cancelled file dialog gives an empty path, and the current media goes on undisturbed.
    if (!path.isEmpty()) openMedia(path);
}

void PellixWindow::showAbout() {
    AboutDialog about(this);
    about.exec();
}

// May run twice, from done() and then the destructor; the null player_ ends the second run early.
// The order matters: the timer stops, the media stops while the player still exists, the player is
// destroyed, and only then is the engine cleaned up.
void PellixWindow::teardownPlayer() {
    seekTimer_.stop();
    if (!player_) return;
    closeMedia();
    if (engine_.destroy) engine_.destroy(player_);
    player_ = nullptr;
    if (engine_.cleanup) engine_.cleanup();
}

// Both accept() and reject() pass through here. The player is created only in the constructor, so
// a finished window cannot play again if it is shown once more.
void PellixWindow::done(int result) {
    teardownPlayer();
    QDialog::done(result);
}

// The window is registered as the player's sink but does nothing with these calls; it polls state
// and time from the seek timer instead.
void PellixWindow::onMediaEvent(av::Sorvan*, int, int64_t) {}
void PellixWindow::onMediaFormat(const MFormat*) {}
void PellixWindow::onMediaPacket(const MPacket*) {}
void PellixWindow::onMediaEnd() {}

void PellixWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // QDialog would close on Escape and press a default button on Return, so these keys are
    // swallowed here.
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void PellixWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutControls();
}

void PellixWindow::layoutControls() {
    // A resize may arrive before the video widget is built, when there is nothing to place yet.
    if (!video_) return;
    const int menuHeight = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, width(), menuHeight);
    // The area starts below the menu bar: a 22-pixel menu in an 800 by 600 window gives edges 0,
    // 22, 800, 600.
    const Layout layout = computeLayout(Rect{0, menuHeight, width(), height()});
    video_->setGeometry(toQRect(layout.video));
    seekBar_->setGeometry(toQRect(layout.seekBar));
    for (int i = 0; i < kButtonCount; ++i) buttons_.at(kButtons[i].id)->setGeometry(toQRect(layout.buttons[i]));
}

}  // namespace pellix
