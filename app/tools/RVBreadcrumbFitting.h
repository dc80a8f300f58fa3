// How the breadcrumb bar fits its levels into its width, without widgets. The deepest levels that fit
// stay, the leftmost of them cut to the space left (never below 35 points); with two or more levels a
// 35-point collapsed button ("...") stands for the deepest level that did not fit; the rest is hidden.
#pragma once

#include <QList>

struct RVBreadcrumbFitButton {
    int index = 0;  // the level it stands for
    double x = 0;   // from the bar's left edge
    double width = 0;
    bool collapsed = false;  // shows "..."
    bool operator==(const RVBreadcrumbFitButton &) const = default;
};

class RVBreadcrumbFitting final {
  public:
    RVBreadcrumbFitting() = delete;
    static constexpr double kMinimumWidth = 35;  // a level's least width, and the collapsed button's
    static constexpr double kTitlePadding = 20;

    // A level's width for a title of that measured width.
    static double levelWidth(double titleWidth);
    // The buttons on show, left to right, for levels of those widths (root side first) in a bar of
    // `barWidth` whose start button takes `rootTitleWidth`.
    static QList<RVBreadcrumbFitButton> fit(const QList<double> &levelWidths, double barWidth,
                                            double rootTitleWidth);
};
