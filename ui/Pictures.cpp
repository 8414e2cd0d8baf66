#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pictures {
namespace {

void strike(QPainter &p) {
    p.save();
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(3, 14, 17, 2);
    p.restore();
}

// The console dialog's two-state pictures, in the pen the caller set.
void drawTwoState(QPainter &p, Picture picture, bool down) {
    switch (picture) {
    case Picture::Eye: {
        QPainterPath eye;
        eye.moveTo(2, 8);
        eye.quadTo(10, 0, 18, 8);
        eye.quadTo(10, 16, 2, 8);
        p.drawPath(eye);
        p.drawEllipse(QPointF(10, 8), 2.5, 2.5);
        break;
    }
    case Picture::Mic:
        p.drawRoundedRect(QRectF(7.5, 1.5, 5, 8), 2.5, 2.5);
        p.drawArc(QRectF(5, 4, 10, 8), 180 * 16, 180 * 16);
        p.drawLine(QPointF(10, 12), QPointF(10, 15));
        if (down)
            strike(p);
        break;
    case Picture::Speaker: {
        const QPointF body[] = {{3, 6}, {6, 6}, {10, 2}, {10, 14}, {6, 10}, {3, 10}};
        p.drawPolygon(body, 6);
        p.drawArc(QRectF(8, 4, 6, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 1, 10, 14), -60 * 16, 120 * 16);
        if (down)
            strike(p);
        break;
    }
    case Picture::Split:
        p.drawRect(QRectF(1.5, 3.5, 8, 9));
        p.drawRect(QRectF(10.5, 3.5, 8, 9));
        if (down)
            p.fillRect(QRectF(2, 4, 7, 8), p.pen().color());
        break;
    case Picture::Content:
        p.drawRect(QRectF(2.5, 1.5, 15, 10));
        p.drawLine(QPointF(10, 12), QPointF(10, 15));
        p.drawLine(QPointF(6, 15), QPointF(14, 15));
        p.drawLine(QPointF(7, 7), QPointF(13, 7));
        p.drawLine(QPointF(10, 4), QPointF(13, 7));
        p.drawLine(QPointF(10, 10), QPointF(13, 7));
        if (down)
            p.fillRect(QRectF(3, 2, 14, 9), QColor(0, 0, 128, 60));
        break;
    default:
        break;
    }
}

const QColor kInk(0x30, 0x30, 0x30);
const QColor kBlue(0x2a, 0x6f, 0xc9);
const QColor kPale(0xdc, 0xe8, 0xf7);
const QColor kGreen(0x1f, 0x9d, 0x3a);
const QColor kRed(0xd2, 0x30, 0x30);

QPen pen(const QColor &c, qreal width = 1.2) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A video-conferencing unit: a screen on a small foot.
void unit(QPainter &p, const QRectF &screen) {
    p.setPen(pen(kInk));
    p.setBrush(kPale);
    p.drawRoundedRect(screen, 1.5, 1.5);
    const qreal mid = screen.center().x();
    p.drawLine(QPointF(mid, screen.bottom()), QPointF(mid, screen.bottom() + 2));
    p.drawLine(QPointF(mid - 3, screen.bottom() + 2), QPointF(mid + 3, screen.bottom() + 2));
}

void drawMain(QPainter &p, Picture picture) {
    switch (picture) {
    case Picture::AddDevice:
        unit(p, QRectF(1.5, 2.5, 10, 7));
        p.setPen(pen(kGreen, 2));
        p.drawLine(QPointF(12, 8.5), QPointF(12, 14.5));
        p.drawLine(QPointF(9, 11.5), QPointF(15, 11.5));
        break;
    case Picture::OnTop:
        p.setPen(pen(kInk));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 6.5, 9, 7));
        p.setBrush(kPale);
        p.drawRect(QRectF(5.5, 2.5, 9, 7));
        p.fillRect(QRectF(6, 3, 8, 2), kBlue);
        break;
    case Picture::Delete:
        p.setPen(pen(kInk));
        p.setBrush(kPale);
        p.drawRect(QRectF(3.5, 4.5, 9, 10));
        p.drawLine(QPointF(2, 4.5), QPointF(14, 4.5));
        p.drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
        p.setPen(pen(kRed, 1.5));
        p.drawLine(QPointF(6, 7), QPointF(10, 12));
        p.drawLine(QPointF(10, 7), QPointF(6, 12));
        break;
    case Picture::Sweep: {
        p.setPen(pen(kBlue, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
        p.setBrush(kBlue);
        p.setPen(Qt::NoPen);
        const QPointF a[] = {{12.5, 1.5}, {15, 6.5}, {9.8, 6}};
        const QPointF b[] = {{3.5, 14.5}, {1, 9.5}, {6.2, 10}};
        p.drawPolygon(a, 3);
        p.drawPolygon(b, 3);
        break;
    }
    case Picture::HomePage: {
        p.setPen(pen(kInk));
        p.setBrush(kPale);
        const QPointF house[] = {{2, 8},     {8, 2.5},  {14, 8}, {12.5, 8},
                                 {12.5, 14}, {3.5, 14}, {3.5, 8}};
        p.drawPolygon(house, 7);
        p.setBrush(kBlue);
        p.drawRect(QRectF(6.5, 9.5, 3, 4.5));
        break;
    }
    case Picture::CameraSettings:
        p.setPen(pen(kInk));
        p.setBrush(kPale);
        p.drawRoundedRect(QRectF(1.5, 4.5, 10, 8), 1.5, 1.5);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(6.5, 8.5), 2.2, 2.2);
        p.setBrush(kPale);
        p.drawPolygon(QPolygonF({{11.5, 7}, {14.5, 5}, {14.5, 12}, {11.5, 10}}));
        break;
    case Picture::WebRemote:
        p.setPen(pen(kInk));
        p.setBrush(kPale);
        p.drawRoundedRect(QRectF(4.5, 1.5, 7, 13), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QPointF(8, 4.5), 1.3, 1.3);
        p.setBrush(kBlue);
        for (qreal y : {8.0, 11.0})
            for (qreal x : {6.7, 9.3})
                p.drawEllipse(QPointF(x, y), 1, 1);
        break;
    case Picture::Views:
        p.setPen(pen(kInk));
        p.setBrush(kPale);
        p.drawRect(QRectF(1.5, 2.5, 13, 10));
        p.setBrush(kBlue);
        p.drawRect(QRectF(8.5, 7.5, 5, 4));
        p.setPen(pen(kInk));
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        break;
    case Picture::WebDirector:
        p.setPen(pen(kBlue));
        p.setBrush(kPale);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
        break;
    case Picture::Sort: {
        p.setPen(pen(kInk));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(1.5, 3.5 + 4.5 * i), QPointF(5.5 + 2 * i, 3.5 + 4.5 * i));
        p.setPen(pen(kBlue, 1.5));
        p.drawLine(QPointF(12, 2), QPointF(12, 13));
        p.setBrush(kBlue);
        p.setPen(Qt::NoPen);
        const QPointF head[] = {{8.5, 10.5}, {15.5, 10.5}, {12, 15}};
        p.drawPolygon(head, 3);
        break;
    }
    case Picture::Info:
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 4.8), 1.3, 1.3);
        p.drawRoundedRect(QRectF(6.9, 6.8, 2.2, 6), 0.8, 0.8);
        break;
    default:
        break;
    }
}

} // namespace

QIcon twoState(Picture picture) {
    QIcon result;
    auto image = [&](QColor ink, bool down) {
        QPixmap pm(20, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 1.5));
        drawTwoState(p, picture, down);
        return pm;
    };
    for (const bool down : {false, true}) {
        const QIcon::State state = down ? QIcon::On : QIcon::Off;
        result.addPixmap(image(Qt::black, down), QIcon::Normal, state);
        result.addPixmap(image(Qt::gray, down), QIcon::Disabled, state);
        result.addPixmap(image(Qt::darkBlue, down), QIcon::Active, state);
    }
    return result;
}

QIcon icon(Picture picture) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawMain(p, picture);
    p.end();
    return QIcon(pm);
}

} // namespace pictures
