// The main window's transfer and share tabs: upload (1), download (2), finished (3) and the share links
// (6), each given to `setTab` under the tab's object name "main.tab<n>"; the file browser's share action
// opens the share dialog from then on.
#pragma once

#include <QWidget>
#include <functional>

void installTransferAndShareTabs(const std::function<void(int index, QWidget *content)> &setTab);
