#pragma once

// Acts on the next modal dialog of type T once its own event loop runs, so a test can drive a
// dialog that the window opens with exec(). User-interface thread only.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace demotest {

template <typename T>
void whenModal(std::function<void(T&)> action) {
    auto* poll = new QTimer;
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        poll->deleteLater();
        action(*dialog);
    });
    poll->start();
}

}  // namespace demotest
