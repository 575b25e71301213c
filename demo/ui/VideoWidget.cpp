#include "VideoWidget.h"

#include <QGuiApplication>
#include <QMouseEvent>

#include <cstdint>

namespace pellix {

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void* VideoWidget::nativeWindow() {
    const WId id = winId();
    // The window must exist on the server before the engine's own connection adopts it.
    QGuiApplication::sync();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void VideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (onDoubleClick_) onDoubleClick_();
}

}  // namespace pellix
