// Widget tests: a shown table view of `rows` rows, 24 points high, in a 320 x 300 view, moved by its
// vertical scroll bar.
#pragma once

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>

#include "testing/app_test_util.h"

namespace apptest {

template <typename View>
struct RowsTable {
    QStandardItemModel model;
    View view;
    explicit RowsTable(int rows) : model(rows, 2) {
        for (int r = 0; r < rows; ++r)
            model.setItem(r, 0, new QStandardItem(QStringLiteral("row %1").arg(r)));
        view.setModel(&model);
        view.verticalHeader()->setDefaultSectionSize(24);
        view.resize(320, 300);
        view.show();
        drain();
    }
    QScrollBar *bar() { return view.verticalScrollBar(); }
};

}  // namespace apptest
