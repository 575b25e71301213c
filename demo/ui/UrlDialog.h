#pragma once

// The dialog that asks for a network address, offering the addresses entered before.
// User-interface thread only; made afresh for every use.

#include <QDialog>
#include <QStringList>

class QComboBox;

namespace pellix {

class UrlDialog : public QDialog {
public:
    // url: the address shown first; history: the addresses offered below it.
    UrlDialog(const QString& url, const QStringList& history, QWidget* parent);

    // The address typed or chosen, once the dialog was accepted.
    QString url() const { return url_; }

    QComboBox* addressBox() const { return combo_; }

    void accept() override;

private:
    QString url_;
    QComboBox* combo_ = nullptr;
};

}  // namespace pellix
