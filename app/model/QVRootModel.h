// Two plain tree-node records. Nothing in the program reads them yet: no list shows a tree built of them
// (the folder picker's tree is FolderTreeModel). They are kept as plain data for one that would.
#pragma once

#include <QString>
#include <QVariantList>

struct QVRootModel {
    QString name;
    bool isLeaf = false;
    QVariantList children;
};

struct QVLeafModel {
    QString leafName = QString(QLatin1String(""));
    bool hasChildren = false;
    QString imageName;
};
