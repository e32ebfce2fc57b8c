#pragma once

#include <QImage>

// What the end-to-end tests see of the program's window under Xvfb.

// The whole X screen (the program's window fills it), or a null image
// without a screen.
QImage grabScreen();

// Pixels that differ between two grabs of one size; 0 when the sizes differ.
int changedPixels(const QImage& a, const QImage& b);

// Waits until the screen changes by more pixels than the splash screen's
// spinner and texts could change, in `steps` half-second steps in a row.
// `changed`: the last step's count.
bool waitForMovingTraces(int timeoutMs, int steps, int* changed);
