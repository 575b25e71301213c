// One QApplication for the whole test program: Qt's offscreen platform for the headless suite,
// the X server (xcb) for the X11 suite.

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
#ifdef MT_X11_SUITE
        setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Settings of their own, so a developer's own Pellix settings change no result.
        QCoreApplication::setOrganizationName(QStringLiteral("pellix-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("demo_tests"));
        std::setlocale(LC_NUMERIC, "C");
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "demo_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* g_qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
