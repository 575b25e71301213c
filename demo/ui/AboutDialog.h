#pragma once

// The about box. User-interface thread only.

#include <QDialog>

namespace pellix {

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent);
};

}  // namespace pellix
