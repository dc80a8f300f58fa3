#include "appkit/OpenPanel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "testing/app_test_util.h"

using apptest::spinUntil;

// A whole path typed into the name field, with the list holding the focus as a driver leaves it: only what
// the path names is chosen, none of the folders it passes.
TEST(OpenPanel, ATypedPathChoosesOnlyItsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("inner")));
    const QString file = dir.filePath(QStringLiteral("inner/picked.bin"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    appkit::OpenPanel panel;
    panel.setDirectory(dir.filePath(QStringLiteral("inner")));
    panel.show();
    auto *list = panel.findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    auto *name = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Typed while the list keeps the focus (as a driver sending keys to the field does).
    list->setFocus();
    QTest::keyClicks(name, file);
    auto *accept = panel.findChild<QPushButton *>(QStringLiteral("openPanel.accept"));
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(spinUntil([&] { return accept->isEnabled(); }));
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(panel.chosenPaths(), QStringList{file});
}

// A folder's name typed with a closing "/" and Return goes into that folder, as in a shell: nothing is
// chosen and the panel stays open; without the "/" (or for a name that is no folder) Return chooses as
// before.
TEST(OpenPanel, ANameWithAClosingSlashGoesIntoThatFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Demo files")));
    appkit::OpenPanel panel;
    panel.setDirectory(dir.path());
    panel.show();
    auto *list = panel.findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    auto *name = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Demo files/"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.result(), 0);
    EXPECT_EQ(panel.directory().absolutePath(),
              QDir(dir.filePath(QStringLiteral("Demo files"))).absolutePath());
    EXPECT_EQ(name->text(), QString());

    // Back in the folder above, the name without "/" and Return: the folder is chosen.
    panel.setDirectory(dir.path());
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    name->setFocus();
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Demo files"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(panel.chosenPaths(), QStringList{dir.filePath(QStringLiteral("Demo files"))});
}
