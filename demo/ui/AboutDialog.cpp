/*
 * Builds a fixed box of icon, two text lines and an OK button. The constructor does all the work,
 * and the widgets it makes are children of the dialog, which deletes them.
 */
#include "AboutDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ButtonPictures.h"

namespace pellix {

namespace {

constexpr int kIconSize = 48;

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Pellix"));
    auto* icon = new QLabel(this);
    icon->setPixmap(buttonPicture(kPictureProgram).pixmap(kIconSize, kIconSize));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // Spans rows 0 and 1, so both text lines stack beside the icon; the buttons take row 2 across
    // both columns.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("Pellix 1.0 — Sorvan 播放器演示程序"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("打开文件或网络流，播放、抓拍、录像、旋转画面与添加字幕。"), this), 1, 1);
    grid->addWidget(buttons, 2, 0, 1, 2);
}

}  // namespace pellix
