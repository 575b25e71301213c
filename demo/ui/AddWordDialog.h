#pragma once

// The text-overlay dialog: place, size, text, font and colours of one overlay item.
// User-interface thread only; made afresh for every use.

#include <QDialog>
#include <QPushButton>

#include "PellixLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;

namespace pellix {

// A button that shows a colour and offers a palette of 5 columns and a button for further
// colours.
class ColourButton : public QPushButton {
public:
    ColourButton(const QColor& colour, QWidget* parent);
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour);

private:
    void showPalette();
    QColor colour_;
};

class AddWordDialog : public QDialog {
public:
    explicit AddWordDialog(QWidget* parent);

    // The values as they stand; only meaningful once validationError() is empty.
    OverlayValues values() const;
    // The message for the first value out of its range (or not a number), empty when all hold.
    QString validationError() const;

    // Refuses values out of range with a message and stays open.
    void accept() override;

    QComboBox* typeBox() const { return type_; }
    QLineEdit* xEdit() const { return x_; }
    QLineEdit* yEdit() const { return y_; }
    QLineEdit* widthEdit() const { return width_; }
    QLineEdit* heightEdit() const { return height_; }
    QLineEdit* textEdit() const { return text_; }
    QCheckBox* boldBox() const { return bold_; }
    QCheckBox* italicBox() const { return italic_; }
    ColourButton* textColourButton() const { return textColour_; }
    QComboBox* sizeBox() const { return size_; }
    QCheckBox* transparentBox() const { return transparent_; }
    ColourButton* backgroundColourButton() const { return background_; }
    QSlider* alphaSlider() const { return alpha_; }

private:
    QComboBox* type_ = nullptr;
    QLineEdit* x_ = nullptr;
    QLineEdit* y_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QLineEdit* text_ = nullptr;
    QCheckBox* bold_ = nullptr;
    QCheckBox* italic_ = nullptr;
    ColourButton* textColour_ = nullptr;
    QComboBox* size_ = nullptr;
    QCheckBox* transparent_ = nullptr;
    ColourButton* background_ = nullptr;
    QSlider* alpha_ = nullptr;
};

}  // namespace pellix
