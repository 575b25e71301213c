#pragma once

// The area the player draws into: a native X11 child window that Qt never paints, so the
// engine owns every pixel of it. User-interface thread only. Once its id has gone to the engine
// it must not be reparented (that would give it a new X window).

#include <QWidget>

#include <functional>

namespace pellix {

class VideoWidget : public QWidget {
public:
    explicit VideoWidget(QWidget* parent);

    // The X11 window id, created now if need be, with Qt's requests already sent to the server
    // so that another X connection can use the window at once.
    void* nativeWindow();

    // Called on a double click.
    void setDoubleClickHandler(std::function<void()> handler) { onDoubleClick_ = std::move(handler); }

    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::function<void()> onDoubleClick_;
};

}  // namespace pellix
