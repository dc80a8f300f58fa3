/*
 * Places levels from the deepest toward the root, then lays out those kept from left to right
 * after the root title.
 */
#include "tools/RVBreadcrumbFitting.h"

#include <algorithm>

double RVBreadcrumbFitting::levelWidth(double titleWidth) {
    return std::max(kMinimumWidth, titleWidth + kTitlePadding);
}

QList<RVBreadcrumbFitButton> RVBreadcrumbFitting::fit(const QList<double> &levelWidths, double barWidth,
                                                      double rootTitleWidth) {
    const auto count = static_cast<int>(levelWidths.size());
    QList<RVBreadcrumbFitButton> buttons(count);
    for (int i = 0; i < count; ++i) buttons[i] = {i, 0, levelWidths[i], false};
    int n = count - 1;
    // Held back before any level is placed: with 149 left of the bar and three levels of 80, 114
    // remain; the deepest takes 80, and 34 is too little for the next, which collapses.
    const double reserve = count >= 2 ? kMinimumWidth : 0;
    double available = barWidth - rootTitleWidth - reserve;
    if (available > 0) {
        while (n >= 0 && available >= kMinimumWidth) {
            buttons[n].width = std::min(buttons[n].width, available);
            available -= buttons[n].width;
            --n;
            if (available <= 0) break;
        }
    }
    if (count >= 2 && n >= 0) {
        buttons[n].collapsed = true;
        buttons[n].width = kMinimumWidth;
        --n;
    }
    // n is now the deepest hidden level, or -1 when none is hidden, and then nothing is removed.
    buttons.remove(0, n + 1);  // the levels that did not fit
    double x = rootTitleWidth;
    for (RVBreadcrumbFitButton &b : buttons) {
        b.x = x;
        x += b.width;
    }
    return buttons;
}
