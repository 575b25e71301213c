/*
 * Lays out the address prompt around an editable combo box and, on acceptance, keeps the text in
 * that box for url(). Until then url() answers the address passed in, so a cancelled dialog leaves
 * it unchanged.
 */
#include "UrlDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include <string>
#include <vector>

#include "DialogButtons.h"
#include "PellixLogic.h"
#include "PellixSettings.h"

namespace pellix {

namespace {

constexpr int kAddressBoxMinWidth = 420;

}  // namespace

UrlDialog::UrlDialog(const QString& url, const QStringList& history, QWidget* parent)
    : QDialog(parent), url_(url) {
    setWindowTitle(QStringLiteral("打开网络流"));

    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("control1002"));
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->setMinimumWidth(kAddressBoxMinWidth);

    std::vector<std::string> entries;
    for (const QString& entry : history) entries.push_back(entry.toStdString());
    for (const std::string& item : urlDialogItems(url.toStdString(), entries))
        combo_->addItem(QString::fromStdString(item));
    // Adding items to an empty combo box makes the first one current and shows its text. Clearing
    // the index before setting the edit text shows the passed address with no list entry selected.
    combo_->setCurrentIndex(-1);
    combo_->setEditText(url);

    QDialogButtonBox* buttons = makeOkCancelButtons(this, QStringLiteral("确定"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("网络流URL"), this), 0, 0);
    grid->addWidget(combo_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("实例:"), this), 1, 0);
    grid->addWidget(new QLabel(exampleAddress(), this), 1, 1);
    grid->addWidget(buttons, 2, 0, 1, 2);
}

void UrlDialog::accept() {
    url_ = combo_->currentText();
    QDialog::accept();
}

}  // namespace pellix
