#include "screengrab.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

int changedPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            changed += lineA[x] != lineB[x] ? 1 : 0;
    }
    return changed;
}

bool waitForMovingTraces(int timeoutMs, int steps, int* changed)
{
    constexpr int MovingPixels = 5000;
    const QDeadlineTimer deadline(timeoutMs);
    QImage before = grabScreen();
    int inARow = 0;
    while (!deadline.hasExpired()) {
        QTest::qWait(500);
        const QImage after = grabScreen();
        *changed = changedPixels(before, after);
        before = after;
        inARow = *changed > MovingPixels ? inARow + 1 : 0;
        if (inARow >= steps)
            return true;
    }
    return false;
}
