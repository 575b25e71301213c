/*
 * Draws the button and program icons with QPainter instead of loading image files. buttonPicture()
 * checks the number, prepares a transparent pixmap and lets drawPicture() paint the shapes for
 * that number on it. A new picture needs a case in both switches: missing from the first it gives
 * a null icon, missing only from the second a fully transparent one.
 */
#include "ButtonPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pellix {

namespace {

// Pictures are drawn on a 64-unit grid and scaled by the button.
constexpr int kCanvas = 64;
const QColor kInk(40, 48, 60);
const QColor kAccent(30, 120, 200);
const QColor kRed(210, 40, 40);

// The upright side is on the left or right edge and the tip at half height on the other. For the
// play picture (18, 12, 52, 52) the tip is at (52, 32).
QPolygonF triangle(qreal left, qreal top, qreal right, qreal bottom, bool pointsRight) {
    const qreal middle = (top + bottom) / 2;
    if (pointsRight) return QPolygonF({QPointF(left, top), QPointF(right, middle), QPointF(left, bottom)});
    return QPolygonF({QPointF(right, top), QPointF(left, middle), QPointF(right, bottom)});
}

void drawPicture(QPainter& p, int picture) {
    // Shapes are filled without an outline unless a case sets its own pen.
    p.setPen(Qt::NoPen);
    switch (picture) {
    case kPicturePlay:
        p.setBrush(kAccent);
        p.drawPolygon(triangle(18, 12, 52, 52, true));
        break;
    case kPicturePause:
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(16, 12, 11, 40), 2, 2);
        p.drawRoundedRect(QRectF(37, 12, 11, 40), 2, 2);
        break;
    case kPictureStop:
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(14, 14, 36, 36), 3, 3);
        break;
    case kPictureSlow:
        p.setBrush(kInk);
        // Two triangles meet at x = 32; the fast picture uses the same corners, pointing right.
        p.drawPolygon(triangle(6, 16, 32, 48, false));
        p.drawPolygon(triangle(32, 16, 58, 48, false));
        break;
    case kPictureFast:
        p.setBrush(kInk);
        p.drawPolygon(triangle(6, 16, 32, 48, true));
        p.drawPolygon(triangle(32, 16, 58, 48, true));
        break;
    case kPictureRotate: {
        QPen pen(kAccent, 6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // one starts at the top and runs 270 degrees clockwise to nine o'clock, leaving the upper
        // left quarter open.
        p.drawArc(QRectF(12, 12, 40, 40), 90 * 16, -270 * 16);
        // The pen goes off again, or the arrowhead would get a thick outline.
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPolygon(QPolygonF({QPointF(22, 4), QPointF(36, 12), QPointF(22, 20)}));
        break;
    }
    case kPictureOsd: {
        p.setPen(QPen(kInk, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(6, 10, 52, 44), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        // The bar and the stem, both centred on x = 32, form a letter T.
        p.drawRect(QRectF(20, 18, 24, 6));
        p.drawRect(QRectF(29, 18, 6, 28));
        break;
    }
    case kPictureRecordIdle:
        p.setPen(QPen(kInk, 4));
        p.setBrush(QColor(150, 150, 150));
        p.drawEllipse(QRectF(14, 14, 36, 36));
        break;
    case kPictureRecording:
        p.setPen(QPen(kRed.darker(150), 4));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(14, 14, 36, 36));
        break;
    case kPictureSnap:
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(6, 18, 52, 36), 5, 5);
        p.drawRect(QRectF(22, 12, 20, 8));
        // Painted after the body, since later shapes cover earlier ones: white ring, then the
        // coloured centre.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(21, 24, 22, 22));
        p.setBrush(kAccent);
        p.drawEllipse(QRectF(26, 29, 12, 12));
        break;
    case kPictureProgram: {
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(2, 8, 60, 48), 8, 8);
        p.setBrush(Qt::white);
        p.drawPolygon(triangle(24, 18, 46, 46, true));
        break;
    }
    default:
        break;
    }
}

}  // namespace

QIcon buttonPicture(int picture) {
    switch (picture) {
    case kPictureProgram:
    case kPicturePlay:
    case kPictureFast:
    case kPictureSlow:
    case kPicturePause:
    case kPictureStop:
    case kPictureRecordIdle:
    case kPictureRecording:
    case kPictureOsd:
    case kPictureSnap:
    case kPictureRotate:
        break;
    default:
        return QIcon();
    }
    QPixmap pixmap(kCanvas, kCanvas);
    // A new pixmap's content is undefined, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawPicture(painter, picture);
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace pellix
