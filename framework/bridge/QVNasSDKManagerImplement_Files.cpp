// The bridge's listings and queries: type listings and albums, folder creation and rename, tags, the
// search and the photo listing with their streamed batches and closes, attributes, the signed file
// address and the recent-activity records.
#include <QVariantList>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/QVNasSDKManagerImplement.h"
#include "bridge/SdkTextList.h"
#include "bridge/TaskParams.h"
#include "model/QVClientSDKTools.h"
#include "model/QVFileAttributeInfo.h"
#include "platform/Geo.h"
#include "platform/Log.h"

namespace {

// For texts held by pointer; one that cannot be formatted becomes empty. The unnamed namespace
// keeps this helper apart from those of the same name in other source files.
QString heapText(const char *text) {
    return QVClientSDKTools::qvFormatChar(text).value_or(QString());
}

// Reads at most N bytes, with N taken from the array's type, so a field filled to its last byte is
// handled too.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QVClientSDKTools::qvFormatCharOrEmpty(field, N);
}

using taskparam::intOf;

// A holder the SDK handed over, freed (nodes, then holder) when this goes.
class OwnedList {
  public:
    // Keeps a reference to the SDK, not a share in it. The callers therefore declare their
    // DeviceSdkPtr before this object: locals are destroyed in reverse, and the SDK is still there
    // when the list is freed.
    OwnedList(DeviceSdk &sdk, file_list_info *list) : m_sdk(sdk), m_list(list) {}
    ~OwnedList() {
        if (m_list == nullptr) return;
        // The nodes go first, since their address is kept in the holder.
        m_sdk.file_list_free(m_list->list);
        std::free(m_list);
    }
    // Two owners of one holder would free it twice.
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    // Lends the list for reading. Null means that the call failed or handed nothing over, and the
    // callers test for that.
    const file_list_info *get() const { return m_list; }

  private:
    DeviceSdk &m_sdk;
    file_list_info *m_list;
};

// From the device's coordinates to those of the caller's map. qvGetFileListByGPSWithTask converts
// the other way for the rectangle it sends.
plat::geo::LatLon toBd09(double lat, double lon) {
    return plat::geo::wgs84ToBd09({lat, lon});
}

// One streamed search reply copied out of the SDK's list (which the SDK frees once the callback returns):
// the plain fields of each node, its texts and tag names in one buffer. Entries whose name begins with "."
// are not copied (a name whose first byte is "." decodes to one that begins with ".").
struct SearchReply {
    // Marks a text that was null in the node. An empty text differs: it has a real offset, which
    // leads to a zero byte.
    static constexpr size_t kNone = std::string::npos;
    struct Entry {
        file_dnode node{};  // texts, tags and links left empty: they are below
        // Offsets and not pointers: the buffer grows while the reply is copied and may move, which
        // would leave pointers dangling.
        size_t name = kNone, path = kNone;
        // A half-open range, so equal ends mean no tags.
        size_t tagsBegin = 0, tagsEnd = 0;  // into `tags`
        // True if the node had a tag ring at all, even an empty one.
        bool tagged = false;
    };
    std::vector<Entry> entries;
    std::string text;                             // every text, each ended by a zero byte
    std::vector<std::pair<size_t, size_t>> tags;  // offset and length in `text`
    QStringList keys;
    int32_t seq = 0;
    int32_t status = 0;

    // Returns where the text starts. On an empty buffer, 5 bytes go to offset 0 and the buffer
    // becomes 6 long with its zero byte; the next text starts at 6. The zero byte lets name and
    // path be used as C strings later.
    size_t put(const char *t, size_t n) {
        const size_t at = text.size();
        text.append(t, n);
        text.push_back('\0');
        return at;
    }
};

// Runs inside the SDK's callback, and so only copies. Decoding and model building are left to
// deliverSearchReply, which keeps the time spent in the callback short.
SearchReply copySearchReply(const client_file_task &task) {
    SearchReply r;
    r.seq = static_cast<int32_t>(task.id.load());
    r.status = task.status.load();
    const search_condition &cond = task.search;
    // Holds the count between 0 and the size of the key table, so that a negative or too large
    // number in the record cannot lead the loop outside search_key.
    const int32_t keyCount = std::clamp<int32_t>(cond.key_count, 0, QV_SEARCH_MAX_KEYS);
    for (int32_t k = 0; k < keyCount; ++k)
        r.keys.append(QVClientSDKTools::qvFormatCharOrEmpty(cond.search_key[k], sizeof cond.search_key[k]));
    // A reply without a list, or with an empty one, gives no entries, but still carries its keys,
    // number and status to the delegate.
    for (const file_dnode *n = task.file_list != nullptr ? task.file_list->list : nullptr; n != nullptr;
         n = n->next) {
        // Tests the first byte without decoding. A node with a null name is not skipped; its entry
        // keeps kNone.
        if (n->name != nullptr && n->name[0] == '.') continue;
        SearchReply::Entry e;
        e.node = *n;
        // The struct copy above also took over the SDK's pointers. They are cleared because the
        // memory behind them is gone by the time the entry is read.
        e.node.name = e.node.path = e.node.file_uuid = nullptr;
        e.node.next = nullptr;
        e.node.type_list = nullptr;
        e.node.tag_list = nullptr;
        if (n->name != nullptr) e.name = r.put(n->name, std::strlen(n->name));
        if (n->path != nullptr) e.path = r.put(n->path, std::strlen(n->path));
        // Remembers the ring's presence, as the copied node no longer has its tag_list.
        e.tagged = n->tag_list != nullptr;
        e.tagsBegin = r.tags.size();
        if (e.tagged)
            for (const tag_entry *t = n->tag_list->next; t != tag_ring_end(n->tag_list); t = t->next) {
                // The tag name is a fixed array and may lack a closing zero byte, so its length is
                // looked for within the array's size.
                const size_t len = strnlen(t->tagName, sizeof t->tagName);
                r.tags.emplace_back(r.put(t->tagName, len), len);
            }
        // Closes this entry's range before the next entry adds its tags to the same vector.
        e.tagsEnd = r.tags.size();
        r.entries.push_back(e);
    }
    return r;
}

// The batch of a copied reply, handed to the delegate.
void deliverSearchReply(SearchReply &r) {
    QList<QVNasFileInfoPtr> batch;
    batch.reserve(static_cast<qsizetype>(r.entries.size()));
    for (SearchReply::Entry &e : r.entries) {
        // The offsets become pointers again only now, when the buffer no longer grows. They are
        // valid as long as r is, which covers the conversion below.
        e.node.name = e.name != SearchReply::kNone ? r.text.data() + e.name : nullptr;
        e.node.path = e.path != SearchReply::kNone ? r.text.data() + e.path : nullptr;
        QVNasFileInfoPtr info = QVNasSDKManagerImplement::qvGetNasFileInfoByDn(&e.node);
        QStringList matched;
        // Without search keys or without a tag ring the list stays empty, even for a file that has
        // tags.
        if (e.tagged && !r.keys.isEmpty()) {
            // Keys "sea" and "sun" against tags "sunset", "seaside" and "sun sea" give "seaside",
            // "sun sea", then "sunset", "sun sea". The comparison is case-sensitive.
            QStringList tags;  // decoded once, in the ring's order
            for (size_t i = e.tagsBegin; i < e.tagsEnd; ++i)
                tags.append(
                    QVClientSDKTools::qvFormatCharOrEmpty(r.text.data() + r.tags[i].first, r.tags[i].second));
            // Key by key, and within a key in the ring's order: a tag holding two keys counts twice.
            for (const QString &key : r.keys)
                for (const QString &tag : tags)
                    if (tag.contains(key)) matched.append(tag);
        }
        // Set after the conversion, because the node passed to it has no tag ring; the model shows
        // the tags that match, not the whole set.
        info->fileTagList = matched;
        batch.append(info);
    }
    auto request = std::make_shared<QVNasRequestInfo>();
    // The same number the search's final answer uses. With the sequence number beside it the
    // receiver can match a batch to its search.
    request->clientCommand = 130;
    request->clientCommandSeq = r.seq;
    // An empty batch is delivered as well, since the status travels with it.
    if (const auto d = QVNasSDKManagerImplement::delegate())
        d->qvDiskDynamicSearchDataWithRequestInfo(request, batch, r.status);
}

// The search's model objects are built on a thread of the search's own, in reply order, while the SDK
// reads the next reply; finish() returns once every reply has been handed to the delegate, so that the
// answer comes after the last batch.
class SearchBatcher {
  public:
    SearchBatcher() = default;
    // Needed even when an exception cuts the search short: destroying a std::thread that is still
    // joinable ends the process.
    ~SearchBatcher() { finish(); }
    SearchBatcher(const SearchBatcher &) = delete;
    SearchBatcher &operator=(const SearchBatcher &) = delete;

    // Hands a reply to the worker and returns without waiting for it to be processed. The thread
    // is started by the first reply, so a search without replies starts none.
    void push(SearchReply &&r) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (!m_thread.joinable()) {
                try {
                    // The new thread may start at once, but run() first takes m_mu and so waits
                    // until this reply is in the queue.
                    m_thread = std::thread([this] { run(); });
                } catch (...) {
                    m_inline = true;  // no thread to be had: build them here
                }
            }
            // m_inline is not reset, so once a thread could not be started the later replies are
            // built on the caller's thread too and keep their order.
            if (!m_inline) {
                m_queue.push_back(std::move(r));
                m_cv.notify_one();
                return;
            }
        }
        // Outside the lock and on the caller's thread. An exception from here reaches the catch in
        // onSearchForMultiResult.
        deliverSearchReply(r);
    }
    void finish() {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            // Set under the lock, so it cannot slip in between the worker's test of the condition
            // and its going to sleep, where the wake-up would be lost.
            m_done = true;
        }
        m_cv.notify_one();
        // Joins without holding the lock, which the worker needs to empty the queue. After a join
        // the thread is no longer joinable, so a second call does nothing.
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mu);
        for (;;) {
            // The predicate is tested before sleeping, so replies queued before the worker got
            // here are seen, and spurious wake-ups are ignored.
            m_cv.wait(lock, [&] { return m_done || !m_queue.empty(); });
            // An empty queue at this point means that m_done is set. Testing the queue and not
            // m_done drains it first: with three replies waiting at finish(), all three are
            // delivered before the thread ends.
            if (m_queue.empty()) return;
            SearchReply r = std::move(m_queue.front());
            m_queue.pop_front();
            // Released during model building and the delegate's call, so push() can add the next
            // reply meanwhile. The reply was moved out of the queue, so nothing shared is touched.
            lock.unlock();
            try {
                // A failure costs this one batch. If the exception left the thread function, the
                // process would end.
                deliverSearchReply(r);
            } catch (...) {
                QVB_LOG_ERROR(QStringLiteral("search batch of %1 not delivered").arg(r.seq));
            }
            // The loop's wait needs the lock held, and the queue is read under it.
            lock.lock();
        }
    }

    // Guards the queue and m_done, which the search's thread and the worker share.
    std::mutex m_mu;
    std::condition_variable m_cv;
    // First in, first out with a single worker: this is what keeps the batches in reply order.
    std::deque<SearchReply> m_queue;
    bool m_done = false;
    bool m_inline = false;
    std::thread m_thread;
};

// The batcher of the search running on this thread (the SDK calls back on the search's own thread).
thread_local SearchBatcher *t_searchBatcher = nullptr;

}  // namespace

// ---- type listings ----

void QVNasSDKManagerImplement::qvFGetTypeFileListWithTask(const QVNasTaskInfoPtr &task) {
    // One SDK call without paging: the two zeros are passed where the several-types listing passes
    // its start and count.
    const QVariantMap &req = task->requestDict;
    const DeviceSdkPtr sdk = deviceSdk();
    file_list_info *raw = nullptr;
    const int result = sdk->ppc_FileGetTypeList(intOf(req, kParam_fileType), intOf(req, kParam_sequenceType),
                                                &raw, 0, 0, m_srcToken.load());
    // Takes over the list only after a success; otherwise it holds null and its destructor does
    // nothing.
    OwnedList list(*sdk, result == 0 ? raw : nullptr);
    // A failure is answered with the code alone, so here the presence of data means success.
    if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("type list failed: %1").arg(result));
        answer(task, result, 96, std::nullopt, Hop::Main);
        return;
    }
    // The models are made while list still holds the nodes; those are freed when the method
    // returns.
    answer(task, 0, 96, QVariant::fromValue(fileListInfoFromPage(list.get())), Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetFileMutilTypeListWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const QVariantList types = req.value(kParam_typeList).toList();
    // One slot more than there are types, ending in 0.
    std::vector<int32_t> typeArray(static_cast<size_t>(types.size()) + 1, 0);
    // Types 1 and 3 give the array 1, 3, 0. An entry that is not a number reads as 0.
    for (qsizetype i = 0; i < types.size(); ++i)
        typeArray[static_cast<size_t>(i)] = static_cast<int32_t>(types[i].toLongLong());
    const DeviceSdkPtr sdk = deviceSdk();
    file_list_info *raw = nullptr;
    // The count leaves out the closing 0. A negative start or count is raised to 0 before it is
    // sent.
    const int result = sdk->ppc_FileGetMutilTypeList(
        typeArray.data(), static_cast<int32_t>(types.size()), intOf(req, kParam_sequenceType), &raw,
        std::max<int32_t>(0, intOf(req, kParam_startIndex)), std::max<int32_t>(0, intOf(req, kParam_count)),
        m_srcToken.load());
    // On failure list holds null and the method goes on: the answer then carries the code together
    // with whatever model fileListInfoFromPage makes of null.
    OwnedList list(*sdk, result == 0 ? raw : nullptr);
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("several-types list failed: %1").arg(result));
    // Also the answer of a 170 task: the broker finds the completion by number.
    answer(task, result, 134, QVariant::fromValue(fileListInfoFromPage(list.get())), Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetDirTypeListWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const DeviceSdkPtr sdk = deviceSdk();
    file_list_info *raw = nullptr;
    const int result =
        sdk->ppc_DirGetTypeList(intOf(req, kParam_fileType), intOf(req, kParam_sequenceType), 1,
                                std::max<int32_t>(0, intOf(req, kParam_startIndex)),
                                std::max<int32_t>(0, intOf(req, kParam_count)), &raw, m_srcToken.load());
    OwnedList list(*sdk, result == 0 ? raw : nullptr);
    // Tests the list rather than the code, so a call that succeeds without a list ends here too,
    // with its code passed on unchanged.
    if (list.get() == nullptr) {
        QVB_LOG_ERROR(QStringLiteral("album list failed: %1").arg(result));
        answer(task, result, 98, std::nullopt, Hop::Main);
        return;
    }
    QVNasFileListInfoPtr info = fileListInfoFromPage(list.get());
    // The entries kept are the nodes whose names pass, in order: walk both together.
    qsizetype i = 0;
    // The model list leaves some nodes out, so i advances only for nodes that were kept. With
    // ".x", "A", "B" the first is skipped without moving i, and "A" meets entry 0, "B" entry 1.
    // The bound on i keeps the access inside the list.
    for (const file_dnode *n = list.get()->list; n != nullptr && i < info->fileList.size(); n = n->next) {
        if (n->name != nullptr) {
            const auto name = QVClientSDKTools::qvFormatChar(n->name);
            // Has to agree with the filter in fileListInfoFromPage: if the two differed, the
            // images would be attached to the wrong album. A name that does not decode is not
            // skipped here.
            if (name && name->startsWith(QLatin1Char('.'))) continue;
        }
        const QVNasFileInfoPtr &album = info->fileList[i++];
        // Set here for each album, whatever the conversion of the node gave.
        album->isFolder = true;
        album->topImagePaths.clear();
        // An array of pointers ended by null, or no array at all. An item without a path adds an
        // empty text, so the positions of the others are kept.
        for (file_type_item *const *t = n->type_list; t != nullptr && *t != nullptr; ++t)
            album->topImagePaths.append((*t)->path != nullptr ? heapText((*t)->path) : QStringLiteral(""));
        QVB_LOG_DEBUG(
            QStringLiteral("album %1: %2").arg(album->name, album->topImagePaths.join(QLatin1Char(','))));
    }
    answer(task, 0, 98, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetFileTypeListByPathWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    // The buffer that qvGetUserObj fills for the record. It is declared here so that it lasts
    // beyond the SDK call, which gets the record by value.
    QByteArray path;
    const auto target = qvGetUserObj(req.value(kParam_searchPathInfo).value<QVNasPathInfoPtr>(), path);
    const DeviceSdkPtr sdk = deviceSdk();
    file_list_info *raw = nullptr;
    // Stays -1 when the task gives no usable path. raw is then null, and the answer goes out
    // through the branch below.
    int result = -1;
    if (target)
        result =
            sdk->ppc_FileGetTypeListByPath(intOf(req, kParam_fileType), intOf(req, kParam_sequenceType),
                                           *target, &raw, std::max<int32_t>(0, intOf(req, kParam_startIndex)),
                                           std::max<int32_t>(0, intOf(req, kParam_count)), m_srcToken.load());
    OwnedList list(*sdk, result == 0 ? raw : nullptr);
    // As in the album listing, a missing list is answered with the code and no data, even if the
    // code is 0.
    if (list.get() == nullptr) {
        QVB_LOG_ERROR(QStringLiteral("type list by path failed: %1").arg(result));
        answer(task, result, 100, std::nullopt, Hop::Main);
        return;
    }
    QVB_LOG_DEBUG(QStringLiteral("type list by path done"));
    answer(task, 0, 100, QVariant::fromValue(fileListInfoFromPage(list.get())), Hop::Main);
}

void QVNasSDKManagerImplement::qvFDeleteFileTypeListByPathWithTask(const QVNasTaskInfoPtr &task) {
    QByteArray path;
    const auto target =
        qvGetUserObj(task->requestDict.value(kParam_deletePathInfo).value<QVNasPathInfoPtr>(), path);
    // The first argument is fixed at 3; the task supplies only the path. Without a usable path the
    // device is not asked and the answer is -1.
    const int result = target ? deviceSdk()->ppc_FileDelTypeListByPath(3, *target, m_srcToken.load()) : -1;
    if (result == 0) QVB_LOG_DEBUG(QStringLiteral("type list by path deleted"));
    answer(task, result, 101, std::nullopt, Hop::Main);
}

// ---- small changes ----

void QVNasSDKManagerImplement::qvFMkdirsWithTask(const QVNasTaskInfoPtr &task) {
    // Has to outlive target, which is used in the call below.
    QByteArray path;
    const auto target =
        qvGetUserObj(task->requestDict.value(kParam_dirPathInfo).value<QVNasPathInfoPtr>(), path);
    // -1 stands for a path that could not be turned into a record; then no folder is requested
    // from the device.
    const int result = target ? deviceSdk()->ppc_mkdir(*target, 0, m_srcToken.load()) : -1;
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("mkdir failed: %1").arg(result));
    answer(task, result, 62, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFRenameWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    // A buffer for each record: with a shared one, converting the second path would overwrite the
    // text of the first.
    QByteArray fromPath, toPath;
    const auto from = qvGetUserObj(req.value(kParam_fromPathInfo).value<QVNasPathInfoPtr>(), fromPath);
    const auto to = qvGetUserObj(req.value(kParam_toPathInfo).value<QVNasPathInfoPtr>(), toPath);
    // Needs both paths. If either is unusable the device is not called, and the answer is -1.
    const int result = from && to ? deviceSdk()->ppc_rename(*from, *to, m_srcToken.load()) : -1;
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("rename failed: %1").arg(result));
    answer(task, result, 63, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFSetTagWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    QByteArray path;
    const auto target = qvGetUserObj(req.value(kParam_filePathInfo).value<QVNasPathInfoPtr>(), path);
    // Owns the texts that data() points to, so it is a local that lives through the call and not a
    // temporary.
    const SdkTextList tags(req.value(kParam_fileTagNameList).toStringList(), true);
    tags.log("set");
    // The tag list is built and logged before the target is tested, so the log shows the tags even
    // if the request ends with -1.
    const int result =
        target ? deviceSdk()->ppc_FileSetTag(*target, tags.data(), tags.count(), m_srcToken.load()) : -1;
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("set tags failed: %1").arg(result));
    answer(task, result, 60, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFAddTagsWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const QVariantList pathInfos = req.value(kParam_filePathInfoList).toList();
    // Created at its final size, with one buffer for each path. The buffers stay in place while
    // the records that go with them are collected.
    std::vector<QByteArray> texts(static_cast<size_t>(pathInfos.size()));
    std::vector<path_info> records;
    records.reserve(texts.size());
    // One unusable path refuses the whole request before the call, so the tags do not land on just
    // some of the files.
    bool fits = true;
    for (qsizetype i = 0; i < pathInfos.size(); ++i) {
        const auto r = qvGetUserObj(pathInfos[i].value<QVNasPathInfoPtr>(), texts[static_cast<size_t>(i)]);
        if (!r) {
            fits = false;
            break;
        }
        records.push_back(*r);
    }
    // Both lists end with an empty pointer; an empty path list is an array holding only that.
    std::vector<path_info *> paths;
    // The pointers are taken after the last push_back into records, so none of them can be left
    // dangling by a reallocation.
    for (path_info &r : records) paths.push_back(&r);
    paths.push_back(nullptr);
    const SdkTextList tags(req.value(kParam_fileTagNameList).toStringList(), true);
    tags.log("add");
    // Three paths give four pointers and a count of 3. The records, their texts and the tags are
    // locals, and live until the call is over.
    const int result = fits ? deviceSdk()->ppc_FileListTag(paths.data(), static_cast<int32_t>(records.size()),
                                                           tags.data(), tags.count(), 0, m_srcToken.load())
                            : -1;
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("add tags failed: %1").arg(result));
    answer(task, result, 95, std::nullopt, Hop::Main);
}

// ---- search and photo listing ----

void QVNasSDKManagerImplement::qvFSearchForMultiWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    // Zeroed, so key_count starts at 0 and unused key slots are empty.
    search_condition cond{};
    const QVariantList titles = req.value(kParam_searchTitleList).toList();
    for (const QVariant &t : titles) {
        if (cond.key_count >= QV_SEARCH_MAX_KEYS) break;  // titles beyond 32 are dropped
        // At most 255 bytes, cut at a character boundary.
        QVClientSDKTools::copyToField(cond.search_key[cond.key_count], sizeof cond.search_key[0],
                                      t.toString().toUtf8());
        // The count doubles as the index of the next free slot, so it is raised after the key has
        // been written.
        ++cond.key_count;
    }
    const int32_t searchType = intOf(req, kParam_searchType);
    // Type 0 is a valid filter, so the test includes it; only a negative value means no
    // restriction.
    if (searchType >= 0) {
        cond.search_specify_type = searchType;
        QVB_LOG_DEBUG(QStringLiteral("search restricted to type %1").arg(searchType));
    } else {
        cond.search_specify_type = -1;  // no restriction: the type key is left out (0 would filter by type 0)
    }
    // Loaded once, so the pointer tested below is the one passed to the SDK.
    ppc_router_task *ctx = m_clientContext.load();
    int result = -1;
    {
        SearchBatcher batcher;
        // Set before the SDK call, because onSearchForMultiResult finds the batcher through this
        // thread's variable and not through a parameter.
        t_searchBatcher = &batcher;
        // Declared after the batcher and so destroyed before it: the pointer is cleared first,
        // then the batcher waits for its worker and goes. It also runs if the call throws, so no
        // dangling pointer is left for a later search on this thread.
        struct Leave {
            ~Leave() { t_searchBatcher = nullptr; }
        } leave;
        // Without a client context no search is started. The result stays -1, and the batcher ends
        // without having started a thread.
        if (ctx != nullptr)
            result =
                deviceSdk()->ppc_file_SearchMultiFunc(task->commandSeq, intOf(req, kParam_sortType), &cond,
                                                      m_srcToken.load(), &onSearchForMultiResult, 0, ctx);
    }  // every batch handed over before the answer
    if (result == 0)
        QVB_LOG_DEBUG(QStringLiteral("search %1 done").arg(task->commandSeq));
    else
        QVB_LOG_ERROR(QStringLiteral("search %1 ended: %2").arg(task->commandSeq).arg(result));
    // The code alone: the files found have already gone to the delegate in batches.
    answer(task, result, 130, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFCloseSearchForMultiWithTask(const QVNasTaskInfoPtr &task) {
    // The number of the search to be stopped, taken from the parameters. It is not this task's own
    // commandSeq.
    const int32_t seq = intOf(task->requestDict, kParam_cancelSeq);
    ppc_router_task *ctx = m_clientContext.load();
    // Only asks the SDK to stop the search. The search's own task still sends its answer under
    // 130, from the method that is running it.
    const int result = ctx == nullptr ? -1 : deviceSdk()->ppc_cancel_FileMultiFuncSearchTask(seq, ctx);
    if (result < 0) QVB_LOG_ERROR(QStringLiteral("close of search %1: %2").arg(seq).arg(result));
    answer(task, result, 131, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvGetFileListByGPSWithTask(const QVNasTaskInfoPtr &task) {
    const auto rect = task->requestDict.value(kParam_coordinate2DInfo).value<QVNasCoordinate2DInfoPtr>();
    // A task without a rectangle continues with a default-made one instead of being refused.
    QVNasCoordinate2DInfo r = rect ? *rect : QVNasCoordinate2DInfo{};
    // The caller's map speaks BD-09, the device WGS-84.
    const auto leftUp = plat::geo::bd09ToWgs84({r.leftUpLatitude, r.leftUpLongitude});
    // Each corner is converted by itself, since the shift between the two systems depends on the
    // position.
    const auto rightDown = plat::geo::bd09ToWgs84({r.rightDownLatitude, r.rightDownLongitude});
    gps_condition scope{};
    ppc_router_task *ctx = m_clientContext.load();
    // There is no batcher here: onFileListByGPSResult builds the models and calls the delegate
    // itself. Without a client context nothing is requested and the result is -1.
    const int result = ctx == nullptr ? -1
                                      : deviceSdk()->ppc_get_FileGpsList(
                                            task->commandSeq, &scope, leftUp.lat, leftUp.lon, rightDown.lat,
                                            rightDown.lon, m_srcToken.load(), &onFileListByGPSResult, ctx);
    if (result == 0)
        QVB_LOG_DEBUG(QStringLiteral("photo listing %1 done").arg(task->commandSeq));
    else
        QVB_LOG_ERROR(QStringLiteral("photo listing %1 ended: %2").arg(task->commandSeq).arg(result));
    answer(task, result, 124, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvCloseGetFileListByGPS(const QVNasTaskInfoPtr &task) {
    // As with the search, this names the listing to be stopped, not the closing task.
    const int32_t seq = intOf(task->requestDict, kParam_cancelSeq);
    ppc_router_task *ctx = m_clientContext.load();
    const int result = ctx == nullptr ? -1 : deviceSdk()->ppc_cancel_FileGpsListTask(seq, ctx);
    answer(task, result, 125, std::nullopt, Hop::Main);
}

// Called by the SDK for each reply. The method is noexcept, so an exception has to be caught here;
// it costs one batch, not the process.
void QVNasSDKManagerImplement::onSearchForMultiResult(client_file_task *task) noexcept {
    try {
        if (task == nullptr) return;
        // Copied before anything else is done with it, as the reply's list does not outlast this
        // callback.
        SearchReply reply = copySearchReply(*task);
        // Empty on a thread that runs no search through qvFSearchForMultiWithTask; the reply is
        // then built and delivered here at once.
        if (t_searchBatcher != nullptr)
            t_searchBatcher->push(std::move(reply));
        else
            deliverSearchReply(reply);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("search batch callback failed"));
    }
}

void QVNasSDKManagerImplement::onFileListByGPSResult(client_file_task *task) noexcept {
    try {
        if (task == nullptr) return;
        QList<QVNasFileInfoPtr> batch;
        for (const file_dnode *n = task->file_list != nullptr ? task->file_list->list : nullptr; n != nullptr;
             n = n->next) {
            // A node needs both a path and a name to be reported. Unlike the search, this leaves
            // names beginning with a dot in the batch.
            if (n->path == nullptr || n->name == nullptr) continue;  // dot names stay here
            QVNasFileInfoPtr info = qvGetNasFileInfoByDn(n);
            // Written over the model after the conversion of the node, so the position the caller
            // gets is in its map's system.
            const auto bd = toBd09(n->latitude, n->longtitude);
            info->GPS_latitude = bd.lat;
            info->GPS_longtitude = bd.lon;
            info->userId = n->bucketId;
            batch.append(info);
        }
        auto request = std::make_shared<QVNasRequestInfo>();
        // The listing's own number, though the delegate method is the one the search uses too; the
        // receiver tells the two apart by it.
        request->clientCommand = 124;
        request->clientCommandSeq = static_cast<int32_t>(task->id.load());
        // Sent even when no node was kept, because the status goes with the batch.
        if (const auto d = delegate())
            d->qvDiskDynamicSearchDataWithRequestInfo(request, batch, task->status.load());
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("photo listing batch callback failed"));
    }
}

// ---- attributes and address ----

void QVNasSDKManagerImplement::qvGetFileAttrWithTask(const QVNasTaskInfoPtr &task) {
    QByteArray path;
    const auto target =
        qvGetUserObj(task->requestDict.value(kParam_filePathInfo).value<QVNasPathInfoPtr>(), path);
    const DeviceSdkPtr sdk = deviceSdk();
    // Zeroed, so its pointers are null if the read fails, and the release below finds a defined
    // record.
    file_stat st{};
    const int result = target ? sdk->ppc_stat(*target, &st, m_srcToken.load()) : -1;
    // Created before the result is known: a failure is answered with the code and a model with its
    // default values.
    auto info = std::make_shared<QVFileAttributeInfo>();
    if (result == 0) {
        info->size = st.st_size;
        info->totalFolderCount = st.totalFolderCount;
        info->totalFileCount = st.totalFileCount;
        // The tags are an array of pointers ended by null, or no array. A tag that does not decode
        // is left out rather than added as an empty text.
        for (char **t = st.tag_dnode; t != nullptr && *t != nullptr; ++t)
            if (const auto tag = QVClientSDKTools::qvFormatChar(*t)) info->fileTagList.append(*tag);
        // Both the type and the pointer are tested: a record that states a media type but brings
        // no details gives the general attributes only.
        if (st.mediaType == FILE_MEDIA_VIDEO && st.video_info != nullptr) {
            const video_media_info &v = *st.video_info;
            info->width = v.width;
            info->height = v.height;
            info->bitrate = v.bitrate;
            info->encode_type = fieldText(v.encode_type);
            info->duration_time = v.duration_time;
        } else if (st.mediaType == FILE_MEDIA_AUDIO && st.audio_info != nullptr) {
            const audio_media_info &a = *st.audio_info;
            info->duration_time = a.duration_time;
            info->bitrate = a.bitrate;
            info->song_name = fieldText(a.song_name);
            info->album_name = fieldText(a.album_name);
            info->artist_name = fieldText(a.artist_name);
            info->encode_type = fieldText(a.encode_type);
        } else if (st.mediaType == FILE_MEDIA_IMAGE && st.image_info != nullptr) {
            const image_media_info &m = *st.image_info;
            info->width = m.width;
            info->height = m.height;
            info->photo_time = m.photo_time;
            info->vendor_name = fieldText(m.vendor_name);
            info->camera_type = fieldText(m.camera_type);
            info->aperture_value = fieldText(m.aperture_value);
            info->exposure_time = fieldText(m.exposure_time);
            info->iso_value = fieldText(m.iso_value);
            info->exposure_bias_val = fieldText(m.exposure_bias_val);
            info->focal_length = fieldText(m.focal_length);
            info->max_apeture_val = fieldText(m.max_apeture_val);
            info->meter_mode = fieldText(m.meter_mode);
            info->flashlight_on = fieldText(m.flashlight_on);
            info->GPS_version_id = fieldText(m.GPS_version_id);
            // The position in the photo is converted like that of the listing, so both can be
            // shown on the same map.
            const auto bd = toBd09(m.GPS_latitude, m.GPS_longtitude);
            info->GPS_latitude = bd.lat;
            info->GPS_longtitude = bd.lon;
        }
        QVB_LOG_DEBUG(QStringLiteral("attributes: size %1, %2 folders, %3 files")
                          .arg(info->size)
                          .arg(info->totalFolderCount)
                          .arg(info->totalFileCount));
    } else {
        QVB_LOG_ERROR(QStringLiteral("attributes failed: %1").arg(result));
    }
    // Done after the last field is copied, because the tags and the media details hang on the
    // record. Without a target no read took place, so there is nothing to release.
    if (target) sdk->file_stat_release(&st);  // also what a failed read may have hung on the record
    answer(task, result, 70, QVariant::fromValue(info), Hop::Main);
}

// Does not go through answer() as the task methods do: the caller gets the address as the return
// value, and an empty text if there is no path information or the SDK yields none.
QString QVNasSDKManagerImplement::qvGetFileUriByToken(const QVNasPathInfoPtr &pathInfo) {
    if (!pathInfo) return QStringLiteral("");
    // Named so that the pointer passed to the SDK stays valid during the call.
    const QByteArray path = pathInfo->operatePath.toUtf8();
    const DeviceSdkPtr sdk = deviceSdk();
    char *raw = sdk->ppc_FGetUriByToken(path.constData(), static_cast<int32_t>(pathInfo->operateBucketId),
                                        m_srcToken.load());
    if (raw == nullptr) return QStringLiteral("");
    // Copied into a QString first, since the buffer belongs to this side and is freed on the next
    // line.
    const QString uri = heapText(raw);
    std::free(raw);
    // The query carries the session token and the signature: the log gets the path alone.
    QVB_LOG_DEBUG(QStringLiteral("file address: %1?...").arg(uri.section(QLatin1Char('?'), 0, 0)));
    return uri;
}

// ---- recent records ----

namespace {

// A missing file record still gives a model, with default values, so the callers can append the
// result without a test.
QVNasFileInfoPtr fileOfRecord(const recent_file_info *f) {
    auto info = std::make_shared<QVNasFileInfo>();
    if (f == nullptr) return info;
    info->size = static_cast<uint64_t>(f->size);
    info->date = static_cast<uint64_t>(f->time);
    info->isFolder = f->isDir != 0;
    // Name and path are fixed arrays inside the record and are copied, so the model does not
    // depend on the list's lifetime.
    info->name = fieldText(f->name);
    info->path = fieldText(f->path);
    info->userId = f->bucketId;
    return info;
}

// A recent list the SDK handed over, freed whole when this goes.
class OwnedRecent {
  public:
    // Like OwnedList it borrows the SDK by reference, so the DeviceSdkPtr has to be declared
    // before it and outlive it.
    OwnedRecent(DeviceSdk &sdk, recent_list *list) : m_sdk(sdk), m_list(list) {}
    ~OwnedRecent() {
        // A single SDK call, which also frees the lists nested in the records; nothing taken from
        // the list may be used afterwards.
        if (m_list != nullptr) m_sdk.ppc_free_recent_list(m_list);
    }
    OwnedRecent(const OwnedRecent &) = delete;
    OwnedRecent &operator=(const OwnedRecent &) = delete;
    recent_list *get() const { return m_list; }

  private:
    DeviceSdk &m_sdk;
    recent_list *m_list;
};

}  // namespace

void QVNasSDKManagerImplement::qvGetFileRecordsList(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const int32_t start = intOf(req, kParam_startIndex), count = intOf(req, kParam_count),
                  childCount = intOf(req, kParam_childCount);
    const DeviceSdkPtr sdk = deviceSdk();
    recent_list *raw = nullptr;
    const int result = sdk->ppc_FileGetRecordsList(start, count, childCount, m_srcToken.load(), &raw);
    // On failure it holds null, and the answer carries an empty record list along with the code.
    OwnedRecent list(*sdk, result == 0 ? raw : nullptr);
    auto info = std::make_shared<QVNasRecordListInfo>();
    if (recent_list *head = list.get()) {
        // The SDK's head keeps the counts; the window is the one asked for.
        info->offset = start;
        // len is the number asked for, count the number the SDK reports. The two differ when fewer
        // records are left: 20 asked for and 7 returned give 20 and 7.
        info->len = count;
        info->childCount = childCount;
        info->count = head->count;
        info->totalCount = head->totalCount;
        // The records form a ring. The walk starts after the head and stops at recent_ring_end,
        // not at a null pointer.
        for (recent_dnode *r = head->next; r != recent_ring_end(head); r = r->next) {
            auto rec = std::make_shared<QVNasDeviceAggregationInfo>();
            rec->isAffrefation = r->type == 1;
            rec->userNickName = fieldText(r->nickName);
            rec->userId = r->userId;
            rec->bucketId = r->bucketId;
            rec->recordType = r->cmd;
            rec->logId = r->logId;
            rec->hideAccess = r->enableHide == 1;
            rec->setTimeAndTexts(r->time);
            // Type 1 groups several files in a nested ring; any other type is a single file. If
            // the nested list is missing, the record stays in the answer with its id and no files.
            if (r->type == 1) {
                rec->aggregationId = r->aggregateId;
                if (recent_list *sub = r->rList) {
                    rec->offset = 0;
                    // The nested list is read as one window from 0: a count of 3 out of a total of
                    // 20 gives offset 0, len 3, count 3, total 20.
                    rec->len = sub->count;
                    rec->count = sub->count;
                    rec->totalCount = sub->totalCount;
                    rec->pictureCount = sub->picture_count;
                    rec->videoCount = sub->vedeo_count;
                    for (recent_dnode *e = sub->next; e != recent_ring_end(sub); e = e->next)
                        rec->fileList.append(fileOfRecord(e->fInfo));
                }
            } else {
                // A single file is described as a window of one, so the receiver can read both
                // kinds of record the same way.
                rec->offset = 0;
                rec->len = 1;
                rec->count = 1;
                rec->totalCount = 1;
                rec->fileList.append(fileOfRecord(r->fInfo));
            }
            QVB_LOG_DEBUG(QStringLiteral("recent record %1 (aggregation %2): %3 files")
                              .arg(rec->logId)
                              .arg(rec->aggregationId)
                              .arg(rec->fileList.size()));
            info->recordList.append(rec);
        }
    } else {
        QVB_LOG_ERROR(QStringLiteral("recent records failed: %1").arg(result));
    }
    // Sent once, for success and failure alike. The models own their texts, so they remain good
    // after the list is freed on return.
    answer(task, result, 57, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvGetFileAggregationList(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const DeviceSdkPtr sdk = deviceSdk();
    recent_list *raw = nullptr;
    const int result =
        sdk->ppc_FileGetAggregationList(intOf(req, kParam_startIndex), intOf(req, kParam_count),
                                        intOf(req, kParam_aggregateId), m_srcToken.load(), &raw);
    // Owns the list until the method returns; null after a failure, and then records stays empty.
    OwnedRecent list(*sdk, result == 0 ? raw : nullptr);
    QList<QVNasDeviceAggregationInfoPtr> records;
    // Here each record stands for one file of a single group, so no nested ring is read.
    if (recent_list *head = list.get()) {
        for (recent_dnode *r = head->next; r != recent_ring_end(head); r = r->next) {
            // Only the user's name, bucket, command, time and file are filled in; the other fields
            // keep their defaults.
            auto rec = std::make_shared<QVNasDeviceAggregationInfo>();
            rec->userNickName = fieldText(r->nickName);
            rec->bucketId = r->bucketId;
            rec->recordType = r->cmd;
            rec->setTimeAndTexts(r->time);
            rec->fileList.append(fileOfRecord(r->fInfo));
            records.append(rec);
        }
    }
    QVB_LOG_DEBUG(QStringLiteral("aggregation records read: %1, %2 records").arg(result).arg(records.size()));
    answer(task, list.get() != nullptr ? 0 : result, 141, QVariant::fromValue(records), Hop::Main);
}

void QVNasSDKManagerImplement::qvSetRecentRecordHideWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    // Zeroed first, so a field of the record that is not set below goes down as 0.
    qv_record_hide record{};
    record.logId = intOf(req, kParam_logId);
    record.userId = intOf(req, kParam_userId);
    record.bucketId = intOf(req, kParam_bucketId);
    // The record is a local passed by address, so it has to stay alive until the call returns.
    const int result = deviceSdk()->ppc_SetRecentRecordHide(&record, m_srcToken.load());
    // This refusal gets a message of its own with the record's id. The answer below passes the
    // code on unchanged, as it does for the other failures.
    if (result == QV_ERR_RECORD_NOT_OWNED)
        QVB_LOG_ERROR(QStringLiteral("record %1 does not belong to the operating user").arg(record.logId));
    else if (result != 0)
        QVB_LOG_ERROR(QStringLiteral("record hide failed: %1").arg(result));
    answer(task, result, 160, std::nullopt, Hop::Main);
}
