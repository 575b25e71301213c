/*
 * Builds the form for one text overlay and turns its widgets into an OverlayValues. The
 * constructor fills the fields from a default OverlayValues, and values() reads them back in the
 * same units, with colours passing through the packed 32-bit form both ways. OK leads to accept(),
 * which closes the dialog only when validationError() is empty, so a caller should read values()
 * after an accepted exec(). Colours are picked by ColourButton, which holds the current colour
 * itself and shows it as its icon.
 */
#include "AddWordDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QToolButton>
#include <QWidgetAction>

#include "DialogButtons.h"

namespace pellix {

namespace {

constexpr int kPaletteColumns = 5;
constexpr int kSwatchSize = 18;
const char* const kSampleText = "字幕示例";

// The palette offered first, in rows of five.
const QColor kPalette[] = {
    QColor(0, 0, 0),       QColor(128, 128, 128), QColor(192, 192, 192), QColor(255, 255, 255), QColor(128, 0, 0),
    QColor(255, 0, 0),     QColor(255, 128, 0),   QColor(255, 255, 0),   QColor(128, 128, 0),   QColor(0, 128, 0),
    QColor(0, 255, 0),     QColor(0, 128, 128),   QColor(0, 255, 255),   QColor(0, 0, 128),     QColor(0, 0, 255),
    QColor(128, 0, 128),   QColor(255, 0, 255),   QColor(128, 64, 0),    QColor(255, 192, 203), QColor(64, 0, 128),
};

// Both ends are allowed: with kXRange, 1920 passes and 1921 is refused.
struct Range {
    int min;
    int max;
};
constexpr Range kXRange{0, 1920};
constexpr Range kYRange{0, 1080};
constexpr Range kWidthRange{0, 1920};
constexpr Range kHeightRange{0, 1080};
constexpr Range kAlphaRange{0, 255};

// Red sits in the lowest byte, then green, then blue; the top byte is ignored. For example
// 0x00FF8040 gives red 64, green 128, blue 255.
QColor fromColorRef(uint32_t ref) {
    return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF), static_cast<int>((ref >> 16) & 0xFF));
}

uint32_t toColorRef(const QColor& colour) {
    return colorRef(colour.red(), colour.green(), colour.blue());
}

// The chosen item, or -1 when the text in the box was typed rather than chosen.
int chosenIndex(const QComboBox* box) {
    // The index can stay on the last chosen item while the user edits the text, so the index alone
    // proves nothing. Typing exactly the current item's text still counts as choosing it.
    const int index = box->currentIndex();
    if (index < 0 || box->currentText() != box->itemText(index)) return -1;
    return index;
}

// Holds free text with no validator, so bad input is found only when rangeError() looks at it.
QLineEdit* numberEdit(int value, QWidget* parent) {
    return new QLineEdit(QString::number(value), parent);
}

// The message for a field whose text is no integer in its range; empty when it is.
QString rangeError(const QLineEdit* edit, Range range) {
    bool ok = false;
    // Blanks around the number are tolerated. Empty text, "12a" or a number too large for int
    // leaves ok false.
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok) return QStringLiteral("请输入一个整数。");
    if (value < range.min || value > range.max)
        return QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。").arg(range.min).arg(range.max);
    return QString();
}

}  // namespace

ColourButton::ColourButton(const QColor& colour, QWidget* parent) : QPushButton(parent) {
    setColour(colour);
    connect(this, &QPushButton::clicked, this, [this] { showPalette(); });
}

// Keeps the stored colour and the visible swatch in step, so changes should go through here and
// not to colour_ directly.
void ColourButton::setColour(const QColor& colour) {
    colour_ = colour;
    QPixmap swatch(32, 14);
    swatch.fill(colour);
    setIcon(QIcon(swatch));
    // The icon size matches the pixmap, otherwise the style's default icon size would shrink the
    // wide swatch.
    setIconSize(swatch.size());
}

// Runs the palette as a popup menu holding one widget. The menu is a local object and exec()
// blocks until it closes, which is why the click handlers may capture it by reference.
void ColourButton::showPalette() {
    QMenu menu(this);
    auto* grid = new QWidget(&menu);
    auto* layout = new QGridLayout(grid);
    layout->setSpacing(2);
    int cell = 0;
    for (const QColor& colour : kPalette) {
        auto* swatch = new QToolButton(grid);
        swatch->setFixedSize(kSwatchSize, kSwatchSize);
        swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;").arg(colour.name()));
        connect(swatch, &QToolButton::clicked, &menu, [this, colour, &menu] {
            setColour(colour);
            menu.close();
        });
        // Fills row by row: cell 7 lands in row 1, column 2.
        layout->addWidget(swatch, cell / kPaletteColumns, cell % kPaletteColumns);
        ++cell;
    }
    auto* more = new QPushButton(QStringLiteral("其他颜色..."), grid);
    connect(more, &QPushButton::clicked, &menu, [this, &menu] {
        // The popup goes first so that it does not hold the input while the colour dialog is open.
        // The menu object itself outlives this handler, because exec() cannot return before the
        // handler does.
        menu.close();
        const QColor chosen = QColorDialog::getColor(colour_, this);
        // Cancelling the colour dialog yields an invalid colour, and the old one is kept.
        if (chosen.isValid()) setColour(chosen);
    });
    // The added 1 keeps the button below a partly filled last row. With 20 colours the swatches
    // use rows 0 to 3 and the button goes to row 5; the empty row 4 takes no swatch.
    layout->addWidget(more, cell / kPaletteColumns + 1, 0, 1, kPaletteColumns);
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(grid);
    menu.addAction(action);
    // Opens with its top left corner at the button's lower left corner.
    menu.exec(mapToGlobal(QPoint(0, height())));
}

AddWordDialog::AddWordDialog(QWidget* parent) : QDialog(parent) {
    // The starting values come from the defaults of OverlayValues, so they are changed there and
    // not here.
    const OverlayValues initial;
    setWindowTitle(QStringLiteral("添加字幕"));

    type_ = new QComboBox(this);
    type_->setEditable(true);
    // Typed text is never added to the list, so item positions keep the meaning typeIndex relies
    // on.
    type_->setInsertPolicy(QComboBox::NoInsert);
    type_->addItems({QStringLiteral("文本"), QStringLiteral("时间戳")});
    type_->setCurrentIndex(initial.typeIndex);

    x_ = numberEdit(initial.x, this);
    y_ = numberEdit(initial.y, this);
    width_ = numberEdit(initial.width, this);
    height_ = numberEdit(initial.height, this);
    text_ = new QLineEdit(QString::fromUtf8(kSampleText), this);
    bold_ = new QCheckBox(QStringLiteral("字体是否加粗"), this);
    italic_ = new QCheckBox(QStringLiteral("是否斜体"), this);
    textColour_ = new ColourButton(fromColorRef(initial.textColor), this);

    size_ = new QComboBox(this);
    size_->setEditable(true);
    size_->setInsertPolicy(QComboBox::NoInsert);
    // Item i is the size kFirstFontSize + i. The list must stay gapless and ascending, since only
    // the index is handed on in fontSizeIndex.
    for (int size = kFirstFontSize; size <= kLastFontSize; ++size) size_->addItem(QString::number(size));
    size_->setCurrentIndex(initial.fontSizeIndex);

    transparent_ = new QCheckBox(QStringLiteral("背景透明"), this);
    transparent_->setChecked(initial.transparentBackground);
    background_ = new ColourButton(fromColorRef(initial.backgroundColor), this);
    alpha_ = new QSlider(Qt::Horizontal, this);
    alpha_->setRange(kAlphaRange.min, kAlphaRange.max);
    alpha_->setValue(initial.backgroundAlpha);

    const std::pair<QWidget*, int> ids[] = {
        {type_, 1002},   {x_, 1010},    {y_, 1011},           {width_, 1012},      {height_, 1013},
        {text_, 1019},   {bold_, 1023}, {italic_, 1024},      {textColour_, 1017}, {size_, 1021},
        {transparent_, 1014}, {background_, 1015}, {alpha_, 1016},
    };
    // Gives each input a stable object name such as "control1010" for x, by which findChild() can
    // reach it.
    for (const auto& [widget, id] : ids) widget->setObjectName(QStringLiteral("control%1").arg(id));

    QDialogButtonBox* buttons = makeOkCancelButtons(this, QStringLiteral("添加字幕"));

    auto* grid = new QGridLayout(this);
    int row = 0;
    // Both helpers capture row by reference and advance it, so the order of the calls below is the
    // order on screen. A single field spans columns 1 to 3 to line up with the paired rows.
    auto addRow = [&](const QString& label, QWidget* field) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(field, row, 1, 1, 3);
        ++row;
    };
    auto addPair = [&](const QString& leftLabel, QWidget* left, const QString& rightLabel, QWidget* right) {
        grid->addWidget(new QLabel(leftLabel, this), row, 0);
        grid->addWidget(left, row, 1);
        grid->addWidget(new QLabel(rightLabel, this), row, 2);
        grid->addWidget(right, row, 3);
        ++row;
    };
    addRow(QStringLiteral("字幕类型"), type_);
    addPair(QStringLiteral("x:"), x_, QStringLiteral("y:"), y_);
    addPair(QStringLiteral("宽:"), width_, QStringLiteral("高:"), height_);
    addRow(QStringLiteral("字幕内容"), text_);
    // The check boxes carry their own text and need no label, so they are placed by hand and row
    // is advanced separately.
    grid->addWidget(bold_, row, 1);
    grid->addWidget(italic_, row, 3);
    ++row;
    addPair(QStringLiteral("颜色"), textColour_, QStringLiteral("大小"), size_);
    grid->addWidget(transparent_, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("背景色"), this), row, 2);
    grid->addWidget(background_, row, 3);
    ++row;
    addRow(QStringLiteral("背景透明度"), alpha_);
    grid->addWidget(buttons, row, 0, 1, 4);
}

// Does no checking of its own: toInt() gives 0 for text that is no number, which looks the same as
// an entered 0.
OverlayValues AddWordDialog::values() const {
    OverlayValues v;
    v.typeIndex = chosenIndex(type_);
    v.x = x_->text().trimmed().toInt();
    v.y = y_->text().trimmed().toInt();
    v.width = width_->text().trimmed().toInt();
    v.height = height_->text().trimmed().toInt();
    // The text is handed on as UTF-8.
    v.text = text_->text().toStdString();
    v.bold = bold_->isChecked();
    v.italic = italic_->isChecked();
    v.textColor = toColorRef(textColour_->colour());
    v.fontSizeIndex = chosenIndex(size_);
    v.transparentBackground = transparent_->isChecked();
    v.backgroundColor = toColorRef(background_->colour());
    v.backgroundAlpha = alpha_->value();
    return v;
}

// Checks x, y, width and height in that order and stops at the first failure, so the user sees one
// message at a time.
QString AddWordDialog::validationError() const {
    const std::pair<const QLineEdit*, Range> checks[] = {
        {x_, kXRange}, {y_, kYRange}, {width_, kWidthRange}, {height_, kHeightRange}};
    for (const auto& [edit, range] : checks) {
        const QString error = rangeError(edit, range);
        if (!error.isEmpty()) return error;
    }
    // The slider's own range already keeps to these bounds; this matters only if that range is
    // changed through alphaSlider().
    if (alpha_->value() < kAlphaRange.min || alpha_->value() > kAlphaRange.max)
        return QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。").arg(kAlphaRange.min).arg(kAlphaRange.max);
    return QString();
}

// The OK button is connected to QDialog::accept, which is virtual, so the click arrives here
// first.
void AddWordDialog::accept() {
    const QString error = validationError();
    if (error.isEmpty()) {
        QDialog::accept();
        return;
    }
    // Not modal on its own: the dialog stays open and the message goes when dismissed.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), error, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("rangeMessage"));
    // open() returns at once, so the box has to live on the heap and delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace pellix
