// An in-memory device behind FakeFramework's storage service: three spaces (public, private, hidden) of
// folders and files, listed in pages as the storage service delivers them (names beginning with "." left
// out of `fileList` while `count` and `totalCount` still cover them), with exists, create, rename and a
// search that streams its results in batches. Failures and latency are scripted per operation.
//
//   FakeDeviceTree tree;
//   tree.fill(tree.privateBucket(), "/photos", 1200);
//   tree.attach(fake);  // answers the storage operations the test has not scripted itself
//
// Scripted answers of the FakeFramework come first; the tree answers after them, before the defaults. The
// tree changes when the request is made (a create or rename is visible to the next request at once), and
// the answer is delivered later, as the framework's answers are.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <mutex>

#include "model/QVNasFileInfo.h"
#include "model/QVNasFileListInfo.h"
#include "tools/QVResultCodes.h"

class FakeFramework;
struct FakeAnswer;

class FakeDeviceTree {
  public:
    // Codes the tree answers with.
    static constexpr int64_t kNameTaken = kQVNameTakenCode;  // rename onto an existing name
    static constexpr int64_t kNotFound = 100002;             // listing, rename or create under a missing path
    static constexpr int64_t kAlreadyExists = 100017;        // create of an existing path
    static constexpr int64_t kNotAFolder = 100020;           // listing a file
    static constexpr int kPageLimit = 500;                   // the most entries one listing request returns

    explicit FakeDeviceTree(int64_t publicBucket = 1, int64_t privateBucket = 7, int64_t hiddenBucket = 9);
    ~FakeDeviceTree();
    FakeDeviceTree(const FakeDeviceTree &) = delete;
    FakeDeviceTree &operator=(const FakeDeviceTree &) = delete;

    int64_t publicBucket() const { return m_buckets[0]; }
    int64_t privateBucket() const { return m_buckets[1]; }
    int64_t hiddenBucket() const { return m_buckets[2]; }

    // ---- content (paths absolute, "/" the space's root; missing parent folders are made) ----
    void addFolder(int64_t bucket, const QString &path, uint64_t date = 0);
    void addFile(int64_t bucket, const QString &path, uint64_t size = 0, uint64_t date = 0);
    // Fills `folder` with `entries` entries: every third a folder "dir NNNNN", the others files
    // "file NNNNN.<ext>" cycling through jpg, mp4, txt, mp3; every `dotEvery`-th a ".dot NNNNN" file
    // (0: none). Dates grow with the number.
    void fill(int64_t bucket, const QString &folder, int entries, int dotEvery = 7);

    bool exists(int64_t bucket, const QString &path) const;
    bool isFolder(int64_t bucket, const QString &path) const;
    // The names in `folder` in the device's order for `sequenceType` (4 by name, 1 by time, newest first).
    QStringList childNames(int64_t bucket, const QString &folder, int64_t sequenceType = 4) const;

    // ---- the storage service's answers ----
    QVNasFileListInfoPtr page(int64_t bucket, const QString &folder, int32_t start, int32_t count,
                              int64_t sequenceType, int64_t *code = nullptr) const;
    int64_t createFolder(int64_t bucket, const QString &path);
    int64_t rename(int64_t bucket, const QString &from, const QString &to);
    // Every entry of the private and public spaces whose name holds one of `titles` (case-insensitive),
    // dot names left out, in path order.
    QList<QVNasFileInfoPtr> search(const QStringList &titles) const;

    // ---- behaviour ----
    void setLatencyMs(int ms);       // every answer of the tree
    void setSearchBatchSize(int n);  // 10 by default
    void failNext(const QString &method, int64_t code,
                  int times = 1);                         // answered with `code`, tree unchanged
    void holdNext(const QString &method, int times = 1);  // held until FakeFramework::releaseHeld

    // Which storage operations the tree answers: the listing, exists, create, rename, search (and its close).
    static QStringList methods();
    // Answers `method` with `args` as FakeFramework recorded them; false when the tree does not serve it.
    bool answer(const QString &method, const QVariantList &args, FakeAnswer &out);
    // Installs the tree as `fake`'s responder (replacing any other). The tree must outlive the fake's use.
    void attach(FakeFramework &fake);

  private:
    struct Node;
    Node *find(int64_t bucket, const QString &path) const;
    Node *makeFolders(int64_t bucket, const QString &path, uint64_t date);
    int bucketIndex(int64_t bucket) const;
    QVNasFileInfoPtr info(const Node &n, int64_t bucket, const QString &path) const;

    int64_t m_buckets[3];
    std::unique_ptr<Node> m_roots[3];
    mutable std::mutex m_mu;
    int m_latencyMs = 0;
    int m_batchSize = 10;
    QMap<QString, QList<int64_t>> m_failures;
    QMap<QString, int> m_holds;
};
