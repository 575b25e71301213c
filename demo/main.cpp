// Pellix: plays a file or a network address in a window. Usage: Pellix [file or URL]

#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EngineHooks.h"
#include "PellixSettings.h"
#include "PellixWindow.h"

namespace {

bool platformChosen(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The engine draws into X11 windows only.
    if (!platformChosen(argc, argv)) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            std::fprintf(stderr, "Pellix: no X display (DISPLAY is not set); run it under Xvfb: xvfb-run -a %s [FILE]\n",
                         argv[0]);
            return 1;
        }
    }
    QApplication app(argc, argv);
    // Qt sets the locale from the environment; numbers in the engine's texts need the C form.
    std::setlocale(LC_NUMERIC, "C");
    pellix::nameSettings();

    pellix::PellixWindow window(pellix::sorvanEngine());
    window.show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        const QString media = arguments.at(1);
        QTimer::singleShot(0, &window, [&window, media] { window.openMedia(media); });
    }
    window.exec();
    return 0;
}
