/*
 * Pins the exact strings at the edges where their form changes: counts around 0 and 100, device
 * lines around 26 characters, and an all-zero disk.
 */
#include "mainwindow/logic/QVMainWindowTexts.h"

#include <gtest/gtest.h>

#include "tools/QVPrivateTools.h"

namespace {

TEST(MainWindowTexts, TaskCountBadge) {
    // 99 and 100 sit on either side of the cap; 12345 shows that larger counts give the same
    // badge.
    const struct {
        qsizetype count;
        const char *text;
    } cases[] = {{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
    for (const auto &c : cases) EXPECT_EQ(mainwindowtext::taskCountText(c.count), c.text) << c.count;
}

TEST(MainWindowTexts, VersionLabelPutsABlankLineAboveShortDeviceLines) {
    const QString app = QStringLiteral("Version:1.4.0");
    // One character apart, these two show that 25 gets the extra line and 26 does not.
    const QString d25 = QString(25, QLatin1Char('d'));
    const QString d26 = QString(26, QLatin1Char('d'));
    EXPECT_EQ(mainwindowtext::versionLabelText(app, std::nullopt), app);
    EXPECT_EQ(mainwindowtext::versionLabelText(app, d25), "  \n" + app + "\n" + d25);
    EXPECT_EQ(mainwindowtext::versionLabelText(app, d26), app + "\n" + d26);
}

TEST(MainWindowTexts, TitledLinesKeepASpaceAfterTheColon) {
    EXPECT_EQ(mainwindowtext::titledLine("Version", "1.0.0"), "Version: 1.0.0");
}

TEST(MainWindowTexts, DiskStorageLine) {
    // Expected sizes use the production formatter, so this test fixes the layout and the
    // subtraction (4000 - 1000 = 3000), not how a size is written.
    const auto size = [](uint64_t b) { return QVPrivateTools::formattedFileSize(b); };
    EXPECT_EQ(mainwindowtext::diskStorageText("Disk", "Mine", 4000, 1000, 500),
              "Disk: " + size(3000) + "/" + size(4000) + " \nMine: " + size(500));
    EXPECT_EQ(mainwindowtext::diskStorageText("Disk", "Mine", 0, 0, 0),
              "Disk: " + size(0) + "/" + size(0) + " \nMine: " + size(0));
}

}  // namespace
