/*
 * Keeps three in-memory trees of named nodes, one per bucket, and answers storage requests from
 * them. A request enters through answer(), which first takes the scripted latency, hold and
 * failure for the method and then reads or changes the tree through the same operations a test may
 * call directly. One mutex guards the trees and the scripted behaviour. It is not recursive: the
 * operations lock it themselves, while the private helpers rely on their caller's lock. An answer
 * is only described in a FakeAnswer here; delivering it is left to the caller.
 */
#include "testing/FakeDeviceTree.h"

#include <algorithm>
#include <map>
#include <vector>

#include "model/QVNasPathInfo.h"
#include "testing/FakeFramework.h"

// One entry. A node is a folder unless addFile says otherwise, and a file's children stay empty.
// The map sorts by QString's case-sensitive comparison, so "B" comes before "a"; listings and the
// search take their name order from it.
struct FakeDeviceTree::Node {
    bool folder = true;
    uint64_t size = 0;
    uint64_t date = 0;
    std::map<QString, std::unique_ptr<Node>> children;  // by name
};

namespace {

// SkipEmptyParts turns "/", "" and "//" into the empty list, which stands for the root, and makes
// "/a//b/" the same as "/a/b".
QStringList parts(const QString &path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString joined(const QStringList &p) {
    return QLatin1Char('/') + p.join(QLatin1Char('/'));
}

QString childPath(const QString &folder, const QString &name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

FakeDeviceTree::FakeDeviceTree(int64_t publicBucket, int64_t privateBucket, int64_t hiddenBucket)
    : m_buckets{publicBucket, privateBucket, hiddenBucket} {
    for (auto &r : m_roots) r = std::make_unique<Node>();
}

// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares the type.
FakeDeviceTree::~FakeDeviceTree() = default;

int FakeDeviceTree::bucketIndex(int64_t bucket) const {
    for (int i = 0; i < 3; ++i)
        if (m_buckets[i] == bucket) return i;
    return -1;
}

// Walks one path part at a time from the bucket's root; an empty path gives the root itself. Null
// covers an unknown bucket, a missing part and a path that goes on below a file. The pointer is
// valid only while the caller holds m_mu.
FakeDeviceTree::Node *FakeDeviceTree::find(int64_t bucket, const QString &path) const {
    const int b = bucketIndex(bucket);
    if (b < 0) return nullptr;
    Node *n = m_roots[b].get();
    for (const QString &p : parts(path)) {
        if (!n->folder) return nullptr;
        auto it = n->children.find(p);
        if (it == n->children.end()) return nullptr;
        n = it->second.get();
    }
    return n;
}

// Like find(), but makes what is missing. Only new folders get `date`; existing ones keep theirs.
// When a part turns out to be a file the result is null, and nothing has been made by then, as a
// file's parents exist already.
FakeDeviceTree::Node *FakeDeviceTree::makeFolders(int64_t bucket, const QString &path, uint64_t date) {
    const int b = bucketIndex(bucket);
    if (b < 0) return nullptr;
    Node *n = m_roots[b].get();
    for (const QString &p : parts(path)) {
        auto &slot = n->children[p];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->date = date;
        }
        n = slot.get();
        if (!n->folder) return nullptr;
    }
    return n;
}

void FakeDeviceTree::addFolder(int64_t bucket, const QString &path, uint64_t date) {
    std::lock_guard lock(m_mu);
    makeFolders(bucket, path, date);
}

// Missing parents get the file's own date. The last step assigns, so an entry already at this path
// is replaced together with anything below it. The root, an unknown bucket or a parent that is a
// file leaves the tree as it was.
void FakeDeviceTree::addFile(int64_t bucket, const QString &path, uint64_t size, uint64_t date) {
    std::lock_guard lock(m_mu);
    QStringList p = parts(path);
    if (p.isEmpty()) return;
    const QString name = p.takeLast();
    Node *parent = makeFolders(bucket, joined(p), date);
    if (!parent) return;
    auto n = std::make_unique<Node>();
    n->folder = false;
    n->size = size;
    n->date = date;
    parent->children[name] = std::move(n);
}

void FakeDeviceTree::fill(int64_t bucket, const QString &folder, int entries, int dotEvery) {
    static const char *const kExt[] = {"jpg", "mp4", "txt", "mp3"};
    addFolder(bucket, folder);
    for (int i = 0; i < entries; ++i) {
        const QString num = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        const uint64_t date = 1700000000u + uint64_t(i);
        if (dotEvery > 0 && i % dotEvery == dotEvery - 1)
            addFile(bucket, childPath(folder, QStringLiteral(".dot ") + num), 10, date);
        else if (i % 3 == 0)
            addFolder(bucket, childPath(folder, QStringLiteral("dir ") + num), date);
        else
            addFile(bucket, childPath(folder, QStringLiteral("file %1.%2").arg(num, kExt[i % 4])),
                    uint64_t(1000 + i), date);
    }
}

bool FakeDeviceTree::exists(int64_t bucket, const QString &path) const {
    std::lock_guard lock(m_mu);
    return find(bucket, path) != nullptr;
}

bool FakeDeviceTree::isFolder(int64_t bucket, const QString &path) const {
    std::lock_guard lock(m_mu);
    const Node *n = find(bucket, path);
    return n && n->folder;
}

QStringList FakeDeviceTree::childNames(int64_t bucket, const QString &folder, int64_t sequenceType) const {
    QStringList out;
    std::lock_guard lock(m_mu);
    const Node *n = find(bucket, folder);
    if (!n || !n->folder) return out;
    std::vector<std::pair<QString, const Node *>> all;
    for (const auto &[name, child] : n->children) all.emplace_back(name, child.get());
    // The stable sort keeps name order among entries of equal date. Any type but 1 stays in the
    // map's name order.
    if (sequenceType == 1)
        std::stable_sort(all.begin(), all.end(),
                         [](const auto &a, const auto &b) { return a.second->date > b.second->date; });
    for (const auto &e : all) out.append(e.first);
    return out;
}

// `count` is the number of direct children, dot names included, and 0 for a file. The path is
// rebuilt from its parts, so the result is in normal form however the request spelled it.
QVNasFileInfoPtr FakeDeviceTree::info(const Node &n, int64_t bucket, const QString &path) const {
    auto e = std::make_shared<QVNasFileInfo>();
    const QStringList p = parts(path);
    e->name = p.isEmpty() ? QString() : p.last();
    e->path = joined(p);
    e->isFolder = n.folder;
    e->size = n.size;
    e->date = n.date;
    e->userId = bucket;
    e->count = uint32_t(n.children.size());
    return e;
}

// The window is cut before dot names are dropped, so a caller moves on by `count`, not by the size
// of fileList. With 1200 entries, start 1000 and count 500, end is 1200 and count 200; a start of
// 1300 leaves end minus s at -100, which becomes 0. On failure the list is empty and the reason
// goes to `code`, if given.
QVNasFileListInfoPtr FakeDeviceTree::page(int64_t bucket, const QString &folder, int32_t start, int32_t count,
                                          int64_t sequenceType, int64_t *code) const {
    auto out = std::make_shared<QVNasFileListInfo>();
    std::lock_guard lock(m_mu);
    const Node *n = find(bucket, folder);
    if (!n || !n->folder) {
        if (code) *code = n ? kNotAFolder : kNotFound;
        return out;
    }
    if (code) *code = 0;
    std::vector<std::pair<QString, const Node *>> all;
    all.reserve(n->children.size());
    for (const auto &[name, child] : n->children) all.emplace_back(name, child.get());
    if (sequenceType == 1)
        std::stable_sort(all.begin(), all.end(),
                         [](const auto &a, const auto &b) { return a.second->date > b.second->date; });
    // Widened to 64 bits before adding, so a start near the int32 limit cannot overflow. A
    // negative start counts as 0.
    const int64_t s = std::max<int32_t>(0, start);
    const int64_t c = std::clamp<int64_t>(count, 0, kPageLimit);
    const int64_t end = std::min<int64_t>(int64_t(all.size()), s + c);
    for (int64_t i = s; i < end; ++i) {
        const auto &[name, child] = all[size_t(i)];
        if (name.startsWith(QLatin1Char('.'))) continue;
        out->fileList.append(info(*child, bucket, childPath(joined(parts(folder)), name)));
    }
    out->count = int32_t(std::max<int64_t>(0, end - s));
    out->totalCount = int32_t(all.size());
    return out;
}

// Unlike addFolder, makes no parents: a missing parent, or one that is a file, is kNotFound. The
// root answers kAlreadyExists, and so does a name held by a file. The new folder has date 0.
int64_t FakeDeviceTree::createFolder(int64_t bucket, const QString &path) {
    std::lock_guard lock(m_mu);
    QStringList p = parts(path);
    if (p.isEmpty()) return kAlreadyExists;
    const QString name = p.takeLast();
    Node *parent = find(bucket, joined(p));
    if (!parent || !parent->folder) return kNotFound;
    if (parent->children.count(name)) return kAlreadyExists;
    parent->children[name] = std::make_unique<Node>();
    return 0;
}

// Also moves between folders. The target name is checked after the source, so a missing source is
// kNotFound even if the target is taken, and renaming an entry onto itself is kNameTaken.
int64_t FakeDeviceTree::rename(int64_t bucket, const QString &from, const QString &to) {
    std::lock_guard lock(m_mu);
    QStringList f = parts(from), t = parts(to);
    if (f.isEmpty() || t.isEmpty()) return kNotFound;
    const QString fromName = f.takeLast(), toName = t.takeLast();
    Node *fromParent = find(bucket, joined(f));
    Node *toParent = find(bucket, joined(t));
    if (!fromParent || !toParent || !fromParent->folder || !toParent->folder) return kNotFound;
    auto it = fromParent->children.find(fromName);
    if (it == fromParent->children.end()) return kNotFound;
    if (toParent->children.count(toName)) return kNameTaken;
    // Taken out of the slot before erase() destroys it. The whole subtree travels with the node,
    // sizes and dates unchanged.
    std::unique_ptr<Node> node = std::move(it->second);
    fromParent->children.erase(it);
    toParent->children[toName] = std::move(node);
    return 0;
}

QList<QVNasFileInfoPtr> FakeDeviceTree::search(const QStringList &titles) const {
    QList<QVNasFileInfoPtr> out;
    std::lock_guard lock(m_mu);
    // Depth first, a folder before its contents. A dot folder is skipped with all below it. The
    // break lists an entry once however many titles match, and an empty title is passed over
    // because contains() would accept every name.
    struct Walk {
        const FakeDeviceTree *tree;
        const QStringList &titles;
        QList<QVNasFileInfoPtr> &out;
        void operator()(const Node &n, int64_t bucket, const QString &path) const {
            for (const auto &[name, child] : n.children) {
                if (name.startsWith(QLatin1Char('.'))) continue;
                const QString p = childPath(path, name);
                for (const QString &t : titles)
                    if (!t.isEmpty() && name.contains(t, Qt::CaseInsensitive)) {
                        out.append(tree->info(*child, bucket, p));
                        break;
                    }
                if (child->folder) (*this)(*child, bucket, p);
            }
        }
    } walk{this, titles, out};
    walk(*m_roots[1], m_buckets[1], QStringLiteral("/"));
    walk(*m_roots[0], m_buckets[0], QStringLiteral("/"));
    return out;
}

void FakeDeviceTree::setLatencyMs(int ms) {
    std::lock_guard lock(m_mu);
    m_latencyMs = ms;
}

// At least 1, since answer() steps through the results by this number and would not advance on 0.
void FakeDeviceTree::setSearchBatchSize(int n) {
    std::lock_guard lock(m_mu);
    m_batchSize = std::max(1, n);
}

// Failures queue up per method in the order given: failNext(m, 5, 2) and then failNext(m, 6)
// answer 5, 5, 6.
void FakeDeviceTree::failNext(const QString &method, int64_t code, int times) {
    std::lock_guard lock(m_mu);
    for (int i = 0; i < times; ++i) m_failures[method].append(code);
}

void FakeDeviceTree::holdNext(const QString &method, int times) {
    std::lock_guard lock(m_mu);
    m_holds[method] += times;
}

QStringList FakeDeviceTree::methods() {
    return {QStringLiteral("qvNasGetFileListWithStartIndex"),
            QStringLiteral("qvNasGetHideSpaceFileListByStartIndex"),
            QStringLiteral("qvNasIsExistedWithPathInfo"),
            QStringLiteral("qvNasCreateFolderWithPathInfo"),
            QStringLiteral("qvNasRenameFileWithFromPathInfo"),
            QStringLiteral("qvNasSearchForMultiWithSearchTitle"),
            QStringLiteral("qvNasCloseSearchForMultiRequest")};
}

// Script state is taken in a locked block of its own, because the operations below lock m_mu
// again. Latency and hold are applied before the failure is looked up, so a scripted failure can
// also be delayed or held. Each request uses up at most one hold and one failure.
bool FakeDeviceTree::answer(const QString &method, const QVariantList &args, FakeAnswer &out) {
    if (!methods().contains(method)) return false;
    out = FakeAnswer();
    {
        std::lock_guard lock(m_mu);
        out.delayMs = m_latencyMs;
        if (auto h = m_holds.find(method); h != m_holds.end() && *h > 0) {
            out.hold = true;
            if (--*h == 0) m_holds.erase(h);
        }
        if (auto f = m_failures.find(method); f != m_failures.end() && !f->isEmpty()) {
            out.responseCode = f->takeFirst();
            if (f->isEmpty()) m_failures.erase(f);
            return true;
        }
    }
    // A missing or differently typed argument gives a null pointer, which the branches turn into
    // kNotFound.
    const auto path = [&](int i) { return args.value(i).value<QVNasPathInfoPtr>(); };
    if (method == QLatin1String("qvNasGetFileListWithStartIndex") ||
        method == QLatin1String("qvNasGetHideSpaceFileListByStartIndex")) {
        const QVNasPathInfoPtr p = path(2);
        if (!p) {
            out.responseCode = kNotFound;
            return true;
        }
        int64_t code = 0;
        auto pg = page(p->operateBucketId, p->operatePath, args.value(0).toInt(), args.value(1).toInt(),
                       args.value(3).toLongLong(), &code);
        out.responseCode = code;
        if (code == 0) out.responseData = QVariant::fromValue(pg);
    } else if (method == QLatin1String("qvNasIsExistedWithPathInfo")) {
        const QVNasPathInfoPtr p = path(0);
        out.responseCode = p && exists(p->operateBucketId, p->operatePath) ? 0 : kNotFound;
    } else if (method == QLatin1String("qvNasCreateFolderWithPathInfo")) {
        const QVNasPathInfoPtr p = path(0);
        out.responseCode = p ? createFolder(p->operateBucketId, p->operatePath) : kNotFound;
    } else if (method == QLatin1String("qvNasRenameFileWithFromPathInfo")) {
        const QVNasPathInfoPtr f = path(0), t = path(1);
        out.responseCode = f && t && f->operateBucketId == t->operateBucketId
                               ? rename(f->operateBucketId, f->operatePath, t->operatePath)
                               : kNotFound;
    } else if (method == QLatin1String("qvNasSearchForMultiWithSearchTitle")) {
        const QList<QVNasFileInfoPtr> found = search(args.value(0).toStringList());
        int batch;
        {
            std::lock_guard lock(m_mu);
            batch = m_batchSize;
        }
        // 23 results with batch size 10 go out as 10, 10 and 3 with status 1, then an empty batch
        // with status 2 ends the stream; no results leave just that last one.
        for (qsizetype i = 0; i < found.size(); i += batch) out.batches.append({found.mid(i, batch), 1});
        out.batches.append({{}, 2});
    }
    // The close answers 0.
    return true;
}

void FakeDeviceTree::attach(FakeFramework &fake) {
    fake.setResponder([this](const QString &method, const QVariantList &args, FakeAnswer &out) {
        return answer(method, args, out);
    });
}
