// The URL and overlay dialogs on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTest>

#include "AddWordDialog.h"
#include "UrlDialog.h"

namespace {

// The initial address leads the list and history follows without repeats. Of the three history
// entries, the first equals the initial address but for case and is dropped, and the repeated
// second address is listed once, so two items remain.
TEST(UrlDialogTest, ShowsTheInitialAddressThenHistoryNotAlreadyListed) {
    pellix::UrlDialog dialog(QStringLiteral("rtsp://h/1"),
                             {QStringLiteral("RTSP://H/1"), QStringLiteral("rtsp://h/2"), QStringLiteral("rtsp://h/2")},
                             nullptr);
    QComboBox* box = dialog.addressBox();
    EXPECT_EQ(box->currentText(), QStringLiteral("rtsp://h/1"));
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("rtsp://h/1"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("rtsp://h/2"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打开网络流"));
}

// url() is read after accept() for both ways of entry: picking a history item, and typing text
// that isn't in the list.
TEST(UrlDialogTest, OkTakesTheTypedOrChosenAddress) {
    pellix::UrlDialog dialog(QStringLiteral("rtsp://h/1"), {QStringLiteral("rtsp://h/2")}, nullptr);
    dialog.addressBox()->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(dialog.url(), QStringLiteral("rtsp://h/2"));

    pellix::UrlDialog typed(QStringLiteral("rtsp://h/1"), {}, nullptr);
    typed.addressBox()->setEditText(QStringLiteral("/tmp/typed.mp4"));
    typed.accept();
    EXPECT_EQ(typed.result(), QDialog::Accepted);
    EXPECT_EQ(typed.url(), QStringLiteral("/tmp/typed.mp4"));
}

TEST(AddWordDialogTest, StartsWithItsInitialValues) {
    pellix::AddWordDialog dialog(nullptr);
    const pellix::OverlayValues v = dialog.values();
    EXPECT_EQ(v.typeIndex, 0);
    EXPECT_EQ(v.x, 100);
    EXPECT_EQ(v.y, 100);
    EXPECT_EQ(v.width, 100);
    EXPECT_EQ(v.height, 40);
    EXPECT_FALSE(v.text.empty());
    EXPECT_FALSE(v.bold);
    EXPECT_FALSE(v.italic);
    EXPECT_EQ(v.textColor, 0x0000FFu);
    // Index, text and count are checked together, so an entry added or moved in the size list
    // can't shift the default unnoticed.
    EXPECT_EQ(v.fontSizeIndex, 18);
    EXPECT_EQ(dialog.sizeBox()->currentText(), QStringLiteral("30"));
    EXPECT_EQ(dialog.sizeBox()->count(), 68);
    EXPECT_TRUE(v.transparentBackground);
    EXPECT_EQ(v.backgroundColor, 0x00FFFFu);
    EXPECT_EQ(v.backgroundAlpha, 0);
    EXPECT_EQ(dialog.alphaSlider()->maximum(), 255);
}

// Text typed into the editable lists gives index -1 here. Choosing an entry afterwards restores a
// real index, so the -1 doesn't stick.
TEST(AddWordDialogTest, TypedListsGiveNoIndex) {
    pellix::AddWordDialog dialog(nullptr);
    dialog.sizeBox()->setEditText(QStringLiteral("31x"));
    dialog.typeBox()->setEditText(QStringLiteral("滚动"));
    const pellix::OverlayValues v = dialog.values();
    EXPECT_EQ(v.fontSizeIndex, -1);
    EXPECT_EQ(v.typeIndex, -1);

    dialog.typeBox()->setCurrentIndex(1);
    EXPECT_EQ(dialog.values().typeIndex, 1);
}

// Limits are inclusive: x passes at 1920 and fails at 1921, height passes at 1080, y fails at
// 1081. Negative and non-numeric text fail too.
TEST(AddWordDialogTest, ValuesOutOfRangeAreRefusedAndTheDialogStaysOpen) {
    const struct {
        const char* field;
        const char* text;
        bool accepted;
    } cases[] = {
        {"x", "1921", false}, {"x", "1920", true},  {"x", "-1", false}, {"y", "1081", false},
        {"w", "1921", false}, {"h", "1080", true},  {"h", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        // A fresh dialog per case keeps one result out of the next; the other fields keep their
        // defaults, so the edited one decides.
        pellix::AddWordDialog dialog(nullptr);
        // Shown first, since the refusal branch checks that the dialog is still visible.
        dialog.show();
        QLineEdit* edit = c.field[0] == 'x'   ? dialog.xEdit()
                          : c.field[0] == 'y' ? dialog.yEdit()
                          : c.field[0] == 'w' ? dialog.widthEdit()
                                              : dialog.heightEdit();
        edit->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.validationError().isEmpty(), c.accepted);
        dialog.accept();
        // The message is looked up right after accept() returns, so the dialog must show it
        // without blocking; a modal exec() would hang the test here.
        auto* message = dialog.findChild<QMessageBox*>(QStringLiteral("rangeMessage"));
        if (c.accepted) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(message, nullptr);
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            // Fatal on null, because the next lines dereference the pointer.
            ASSERT_NE(message, nullptr);
            EXPECT_FALSE(message->text().isEmpty());
            message->close();
        }
    }
}

TEST(AddWordDialogTest, AlphaSliderCannotPassItsRange) {
    pellix::AddWordDialog dialog(nullptr);
    // QSlider clamps 300 to its maximum of 255, so the alpha needs no range message.
    dialog.alphaSlider()->setValue(300);
    EXPECT_EQ(dialog.values().backgroundAlpha, 255);
    EXPECT_TRUE(dialog.validationError().isEmpty());
}

}  // namespace
