// The anchor of bench_idle: a bare Qt Widgets window of about the program's main window (a tool bar, a tab
// bar, a table of a few rows, a status bar), sharing none of the project's code. It prints "shown" once the
// window is exposed and then only waits for events, as any idle Qt program does.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Files"));
    QToolBar *bar = window.addToolBar(QStringLiteral("Actions"));
    for (const char *action : {"Upload", "Download", "New folder", "Delete", "Refresh"})
        bar->addAction(QString::fromLatin1(action));
    auto *tabs = new QTabWidget;
    auto *table = new QTableWidget(3, 4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Kind")});
    const char *rows[][4] = {{"docs", "", "2026-01-01 08:00", "Folder"},
                             {"photos", "", "2026-01-01 08:00", "Folder"},
                             {"notes.txt", "6 B", "2026-01-01 08:00", "Text"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::fromLatin1(rows[r][c])));
    table->horizontalHeader()->setStretchLastSection(true);
    tabs->addTab(table, QStringLiteral("Files"));
    tabs->addTab(new QLabel(QStringLiteral("Nothing shared")), QStringLiteral("Shares"));
    window.setCentralWidget(tabs);
    window.statusBar()->showMessage(QStringLiteral("3 items"));
    window.resize(1100, 700);
    window.show();
    // Exposed: the first frame is drawn once the event loop runs.
    QTimer::singleShot(0, [&] {
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            std::printf("shown\n");
            std::fflush(stdout);
            return;
        }
        auto *poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) return;
            poll->stop();
            std::printf("shown\n");
            std::fflush(stdout);
        });
        poll->start(10);
    });
    return QApplication::exec();
}
