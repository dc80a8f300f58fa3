// The scripted SDK's listings and queries: type listings, attributes, tags, the file address, streamed
// search and photo-listing replies (with a hold so that a close can land mid-stream) and recent records.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bridge/FakeDeviceSdk.h"

namespace {

std::string num(int64_t v) {
    return std::to_string(v);
}

std::string text(const char *t) {
    return t != nullptr ? std::string(t) : std::string("<null>");
}

// Takes a plain string, so callers that need a null pointer must decide that themselves, as
// buildList does for absent album files. The memory is to be released with free.
char *dup(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Copies up to all N bytes, so a value that fills the field leaves no terminator: with N of 4,
// "abcdef" is stored as "abcd". Readers must bound their reads by the field size.
template <size_t N>
void put(char (&field)[N], const std::string &bytes) {
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), std::min(N, bytes.size()));
}

// Used both as the task_type a callback sees and as the key into m_cancelled, which keeps a search
// and a photo listing with the same seq apart.
constexpr int32_t kSearch = 6, kGps = 8;

}  // namespace

// Builds a list from a scripted page and passes ownership to the caller. It touches no member, so
// it works both under m_mu, as in typeList, and without it, as in stream. The bucketId argument is
// only a fallback for entries with a negative one.
file_list_info *FakeDeviceSdk::buildList(const Page &page, int32_t bucketId) {
    auto *info = static_cast<file_list_info *>(std::calloc(1, sizeof(file_list_info)));
    const int n = static_cast<int>(page.entries.size());
    // A negative count means "the real number of entries". Two entries with count -1 and
    // totalCount 50 give 2 and 50.
    info->count = page.count >= 0 ? page.count : n;
    info->totalCount = page.totalCount >= 0 ? page.totalCount : n;
    // The list grows at its head: add in reverse to keep the page's order.
    for (auto it = page.entries.rbegin(); it != page.entries.rend(); ++it) {
        // Absent tags leave the ring null, while a present but empty tag list gives an empty ring,
        // so a script can produce both.
        tag_head *ring = nullptr;
        if (it->tags) {
            ring = tag_ring_new();
            // Insertion puts each tag first: insert in reverse for a walk in the given order.
            for (auto t = it->tags->rbegin(); t != it->tags->rend(); ++t) tag_ring_insert(ring, t->c_str());
        }
        const std::string path = "/fake/" + it->name;
        // The noName and noPath switches hand over null pointers in place of the text. The path is
        // still built from the name, so an entry without a name can have a path.
        ppc_add_file_to_list(&info->list, it->noName ? nullptr : it->name.c_str(), it->size, it->date,
                             it->isFolder ? 1 : 0, it->noPath ? nullptr : path.c_str(),
                             it->bucketId >= 0 ? it->bucketId : bucketId, 0, ring, 0);
        // The entry just added is the head of the list, so the fields that the add function does
        // not take are filled in here.
        file_dnode *node = info->list;
        node->latitude = it->latitude;
        node->longtitude = it->longitude;
        // With album set and no files the entry gets a non-null type_list holding only the null
        // end slot and a type_count of 0, which differs from an entry that is no album and gets no
        // array here.
        if (it->album || !it->albumFiles.empty()) {
            node->type_list = static_cast<file_type_item **>(
                std::calloc(it->albumFiles.size() + 1, sizeof(file_type_item *)));
            for (size_t i = 0; i < it->albumFiles.size(); ++i) {
                auto *item = static_cast<file_type_item *>(std::calloc(1, sizeof(file_type_item)));
                // An absent album file still takes a slot, as an item whose path is null, so later
                // items keep their positions.
                if (it->albumFiles[i]) item->path = dup(*it->albumFiles[i]);
                node->type_list[i] = item;
            }
            node->type_count = static_cast<uint32_t>(it->albumFiles.size());
        }
    }
    return info;
}

// Common path of the four type listings. The scripted error is returned before the output pointer
// is looked at, so a null out gives -1 only when the script says 0. All four hand out the same
// typePage, with bucket 0 for entries that name none.
int FakeDeviceSdk::typeList(const std::string &fn, std::vector<std::string> args, file_list_info **out) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record(fn, std::move(args));
    if (r != 0) return r;
    if (out == nullptr) return -1;
    *out = buildList(m_out.typePage, 0);
    return 0;
}

int FakeDeviceSdk::ppc_FileGetTypeList(int32_t fileType, int32_t sortType, file_list_info **out,
                                       int32_t offset, int32_t length, int64_t token) {
    return typeList("ppc_FileGetTypeList",
                    {num(fileType), num(sortType), num(offset), num(length), num(token)}, out);
}

int FakeDeviceSdk::ppc_FileGetMutilTypeList(const int32_t *types, int32_t typeCount, int32_t sortType,
                                            file_list_info **out, int32_t offset, int32_t length,
                                            int64_t token) {
    // The type array as it arrived: typeCount values and the one slot after them.
    std::string typesText;
    // Reads typeCount + 1 values, so the caller's array must have that extra slot. Types 1 and 2
    // followed by 0 with a typeCount of 2 are recorded as "1,2,0"; a null array is recorded as an
    // empty text.
    for (int32_t i = 0; types != nullptr && i <= typeCount; ++i) typesText += (i ? "," : "") + num(types[i]);
    return typeList("ppc_FileGetMutilTypeList",
                    {typesText, num(typeCount), num(sortType), num(offset), num(length), num(token)}, out);
}

int FakeDeviceSdk::ppc_DirGetTypeList(int32_t fileType, int32_t sortType, int32_t childCount, int32_t offset,
                                      int32_t length, file_list_info **out, int64_t token) {
    return typeList("ppc_DirGetTypeList",
                    {num(fileType), num(sortType), num(childCount), num(offset), num(length), num(token)},
                    out);
}

int FakeDeviceSdk::ppc_FileGetTypeListByPath(int32_t fileType, int32_t sortType, path_info target,
                                             file_list_info **out, int32_t offset, int32_t length,
                                             int64_t token) {
    // The target arrives by value and is recorded as two arguments, path and bucket, between the
    // sort type and the offset. It does not filter the page.
    return typeList("ppc_FileGetTypeListByPath",
                    {num(fileType), num(sortType), text(target.path), num(target.bucketId), num(offset),
                     num(length), num(token)},
                    out);
}

int FakeDeviceSdk::ppc_FileDelTypeListByPath(int32_t fileType, path_info target, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    return record("ppc_FileDelTypeListByPath",
                  {num(fileType), text(target.path), num(target.bucketId), num(token)});
}

int FakeDeviceSdk::ppc_mkdir(path_info target, uint16_t mode, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    return record("ppc_mkdir", {text(target.path), num(target.bucketId), num(mode), num(token)});
}

int FakeDeviceSdk::ppc_rename(path_info from, path_info to, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    return record("ppc_rename",
                  {text(from.path), num(from.bucketId), text(to.path), num(to.bucketId), num(token)});
}

int FakeDeviceSdk::ppc_stat(path_info target, file_stat *st, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_stat", {text(target.path), num(target.bucketId), num(token)});
    // The scripted error wins over the null check: a null st answers -1 only when the scripted
    // result is 0.
    if (r != 0 || st == nullptr) return r != 0 ? r : -1;
    const Outputs::Attr &a = m_out.attr;
    st->st_size = a.size;
    st->totalFolderCount = a.folders;
    st->totalFileCount = a.files;
    // Fields without scripted data are not written here, tags and media alike, so the caller must
    // pass a zeroed struct for the release to find null pointers there.
    if (!a.tags.empty()) {
        st->tag_dnode = static_cast<char **>(std::calloc(a.tags.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < a.tags.size(); ++i) st->tag_dnode[i] = dup(a.tags[i]);
        st->tag_count = static_cast<int32_t>(a.tags.size());
    }
    st->mediaType = a.mediaType;
    // The media records come from new and the tag array from calloc; file_stat_release must keep
    // the matching delete and free.
    if (a.image) st->image_info = new image_media_info(*a.image);
    if (a.audio) st->audio_info = new audio_media_info(*a.audio);
    if (a.video) st->video_info = new video_media_info(*a.video);
    return 0;
}

// Frees what ppc_stat attached but not st itself, which stays with the caller. The call is
// recorded even for null, so a test can see that the release took place.
void FakeDeviceSdk::file_stat_release(file_stat *st) {
    std::lock_guard<std::mutex> l(m_mu);
    record("file_stat_release", {});
    if (st == nullptr) return;
    for (char **p = st->tag_dnode; p != nullptr && *p != nullptr; ++p) std::free(*p);
    std::free(st->tag_dnode);
    delete st->image_info;
    delete st->audio_info;
    delete st->video_info;
    // Cleared so that a second release of the same struct finds nothing left to free.
    st->tag_dnode = nullptr;
    st->image_info = nullptr;
    st->audio_info = nullptr;
    st->video_info = nullptr;
}

int FakeDeviceSdk::ppc_FileSetTag(path_info target, const char *const *tags, int32_t tagCount,
                                  int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    std::vector<std::string> args{text(target.path), num(target.bucketId), num(tagCount), num(token)};
    // The tags follow the four fixed arguments. Here tagCount bounds the walk, so a null within it
    // is recorded as "<null>" and does not end the list.
    for (int32_t i = 0; tags != nullptr && i < tagCount; ++i) args.push_back(text(tags[i]));
    return record("ppc_FileSetTag", std::move(args));
}

int FakeDeviceSdk::ppc_FileListTag(path_info **paths, int32_t pathCount, const char *const *tags,
                                   int32_t tagCount, int32_t tagType, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    // Both arrays are walked to their empty pointer, as the request builder does.
    std::string pathsText, tagsText;
    for (path_info **p = paths; p != nullptr && *p != nullptr; ++p)
        pathsText += (pathsText.empty() ? "" : ",") + text((*p)->path);
    for (const char *const *t = tags; t != nullptr && *t != nullptr; ++t)
        tagsText += (tagsText.empty() ? "" : ",") + text(*t);
    // A null path array and an empty one both give an empty text, so the last argument states
    // which it was. The counts are recorded as passed, next to the items really found.
    return record("ppc_FileListTag", {pathsText, num(pathCount), tagsText, num(tagCount), num(tagType),
                                      num(token), paths == nullptr ? "no path array" : "path array"});
}

char *FakeDeviceSdk::ppc_FGetUriByToken(const char *path, int32_t bucketId, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_FGetUriByToken", {text(path), num(bucketId), num(token)});
    // The scripted result of the record is not used: an empty scripted uri or a token of 0 gives
    // null, anything else a malloc'ed copy that the caller must free.
    return m_out.uri.empty() || token == 0 ? nullptr : dup(m_out.uri);
}

// Turning the hold off wakes a stream waiting between batches. The flag changes under the lock so
// that the waiter cannot miss it between testing its condition and going to sleep.
void FakeDeviceSdk::holdStreams(bool hold) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_holdStreams = hold;
    }
    m_cv.notify_all();
}

// Counts batches over all streams, searches and photo listings alike, so n is a running total and
// not a number for one request. Returns false if the total is not reached within ms.
bool FakeDeviceSdk::waitBatchesDelivered(int n, int ms) const {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_batchesDelivered >= n; });
}

// Returns true once a stream is parked between two batches, which is the moment to cancel it and
// see the effect mid-stream.
bool FakeDeviceSdk::waitStreamHeld(int ms) const {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_streamHeld; });
}

// Delivers the batches one after another on the calling thread and returns when they are done or
// cancelled. The callback runs without the lock, so it may cancel its own request. With no batches
// the callback is not called and the result is 0.
int FakeDeviceSdk::stream(const std::vector<Outputs::Batch> &batches, int32_t seq, file_task_cb cb,
                          const std::function<void(client_file_task &)> &fill, int32_t kind,
                          int cancelledResult) {
    client_file_task *task = client_file_task_new();
    task->id = seq;
    task->task_type = kind;
    // Lets the caller put the request's own data into the task before the first reply is
    // delivered.
    fill(*task);
    int result = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        bool cancelled = false;
        {
            std::unique_lock<std::mutex> l(m_mu);
            // Must be called with m_mu held, since it reads the shared set of cancelled requests.
            auto marked = [&] { return m_cancelled[kind].count(seq) > 0; };
            // The first batch is not held back. With three batches and the hold on, one is
            // delivered and the stream then waits before the second.
            if (i > 0 && m_holdStreams) {
                m_streamHeld = true;
                m_cv.notify_all();
                // Either the end of the hold or a cancel of this seq lets the stream go on;
                // without the second condition a cancelled stream would stay parked.
                m_cv.wait(l, [&] { return !m_holdStreams || marked(); });
                m_streamHeld = false;
            }
            // Sampled before the delivery and acted on after it, so one more batch still arrives
            // after a cancel. Cancelled while held before the second of three batches, the stream
            // delivers the second, skips the third and returns cancelledResult.
            cancelled = marked();
        }
        // Only a reply with status 1 carries entries.
        task->status = batches[i].status;
        // Other statuses get a list with no entries and zero counts, so the callback finds a
        // non-null file_list in each reply.
        task->file_list = buildList(batches[i].status == 1 ? batches[i].page : Page{0, 0, {}}, 0);
        if (cb != nullptr) cb(task);
        // The list lives only for the length of the callback, which must copy what it wants to
        // keep. The entries are freed first, then the head, which came from calloc in buildList.
        ppc_destory_file_list(task->file_list->list);
        std::free(task->file_list);
        // The task is used again for the next batch and freed afterwards, so it must not keep a
        // pointer to freed memory.
        task->file_list = nullptr;
        {
            std::lock_guard<std::mutex> l(m_mu);
            // Raised only after the callback has returned, so a waiter in waitBatchesDelivered
            // knows that the callback's work for that batch is complete.
            ++m_batchesDelivered;
        }
        m_cv.notify_all();
        if (cancelled) {
            result = cancelledResult;
            break;
        }
    }
    client_file_task_free(task);
    std::lock_guard<std::mutex> l(m_mu);
    // Drops the cancel mark so that a later request of the same kind may use this seq again
    // without being stopped at its first batch.
    m_cancelled[kind].erase(seq);
    return result;
}

int FakeDeviceSdk::ppc_file_SearchMultiFunc(int32_t seq, int32_t sortType, const search_condition *cond,
                                            int64_t token, file_task_cb cb, int32_t currentOnly,
                                            ppc_router_task *context) {
    std::vector<Outputs::Batch> batches;
    int cancelled = 0;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // What the request record carries: the keys, the specify type, condition, path, user spaces.
        std::vector<std::string> args{num(seq), num(sortType), num(token), num(currentOnly)};
        if (cond != nullptr) {
            args.push_back(num(cond->condition));
            args.push_back(num(cond->search_specify_type));
            args.push_back(num(cond->key_count));
            // Stops at the smaller of key_count and QV_SEARCH_MAX_KEYS, and strnlen bounds each
            // key at 256 bytes, so a key without a terminator is recorded too.
            for (int32_t i = 0; i < cond->key_count && i < QV_SEARCH_MAX_KEYS; ++i)
                args.push_back(std::string(cond->search_key[i], strnlen(cond->search_key[i], 256)));
        }
        const int r = record("ppc_file_SearchMultiFunc", std::move(args));
        if (r != 0) return r;
        // Comes after the scripted result, so a scripted error is returned even with a dead
        // context. The call is on record in either case.
        if (!isLive(context) || cond == nullptr || token <= 0) return -1;
        // Copied under the lock so that stream can run without it and later edits of the script do
        // not disturb a running search.
        batches = m_out.searchBatches;
        cancelled = m_out.searchCancelledResult;
    }
    // The condition is copied into the task, so the callback sees the request it answers. The
    // pointer captured here is used only before this call returns.
    return stream(
        batches, seq, cb, [cond](client_file_task &t) { t.search = *cond; }, kSearch, cancelled);
}

int FakeDeviceSdk::ppc_cancel_FileMultiFuncSearchTask(int32_t seq, ppc_router_task *context) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        const int r = record("ppc_cancel_FileMultiFuncSearchTask", {num(seq)});
        if (!isLive(context)) return -1;
        // The mark is set before the scripted result is looked at, so a cancel that reports an
        // error still stops the stream at its next check. With a dead context nothing is marked.
        m_cancelled[kSearch].insert(seq);
        if (r != 0) return r;
    }
    // Wakes a stream held between batches so that it notices the mark.
    m_cv.notify_all();
    return 0;
}

int FakeDeviceSdk::ppc_get_FileGpsList(int32_t seq, gps_condition *scope, double lat1, double lon1,
                                       double lat2, double lon2, int64_t token, file_task_cb cb,
                                       ppc_router_task *context) {
    std::vector<Outputs::Batch> batches;
    {
        std::lock_guard<std::mutex> l(m_mu);
        char corners[160];
        // Fixed notation with nine decimals makes the text predictable: 1.5 is recorded as
        // "1.500000000". The order is lat1, lon1, lat2, lon2.
        std::snprintf(corners, sizeof corners, "%.9f,%.9f,%.9f,%.9f", lat1, lon1, lat2, lon2);
        const int r =
            record("ppc_get_FileGpsList",
                   {num(seq), corners, num(token),
                    scope == nullptr ? "no scope" : num(scope->condition) + "/" + num(scope->count)});
        if (r != 0) return r;
        if (!isLive(context)) return -1;
        batches = m_out.gpsBatches;
    }
    // Unlike the search, whose result after a cancel is scripted, a cancelled photo listing
    // returns QV_ERR_CANCELLED.
    return stream(
        batches, seq, cb,
        [=](client_file_task &t) {
            t.latitude1 = lat1;
            t.longitude1 = lon1;
            t.latitude2 = lat2;
            t.longitude2 = lon2;
        },
        kGps, QV_ERR_CANCELLED);
}

int FakeDeviceSdk::ppc_cancel_FileGpsListTask(int32_t seq, ppc_router_task *context) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        const int r = record("ppc_cancel_FileGpsListTask", {num(seq)});
        if (!isLive(context)) return -1;
        // Marks the photo-listing kind only; a search running under the same seq goes on.
        m_cancelled[kGps].insert(seq);
        if (r != 0) return r;
    }
    m_cv.notify_all();
    return 0;
}

// Needs m_mu held by the caller, since it reads the script and raises m_recentLive. Builds a ring
// of records in script order; aggregation gives flat records of type 0, otherwise a record of type
// 1 also carries a ring of its files.
recent_list *FakeDeviceSdk::buildRecent(bool aggregation) {
    auto *head = static_cast<recent_list *>(std::calloc(1, sizeof(recent_list)));
    recent_ring_init(head);
    const int n = static_cast<int>(m_out.recent.size());
    // Negative scripted counts fall back to the real number of records, as in buildList.
    head->count = m_out.recentCount >= 0 ? m_out.recentCount : n;
    head->totalCount = m_out.recentTotal >= 0 ? m_out.recentTotal : n;
    for (const Outputs::Recent &r : m_out.recent) {
        auto *rec = static_cast<recent_dnode *>(std::calloc(1, sizeof(recent_dnode)));
        rec->aggregateId = r.aggregateId;
        rec->logId = r.logId;
        rec->enableHide = r.enableHide;
        rec->type = aggregation ? 0 : r.type;
        rec->time = r.time;
        rec->cmd = r.cmd;
        rec->userId = r.userId;
        rec->bucketId = r.bucketId;
        put(rec->nickName, r.nickName);
        rec->fInfo = static_cast<recent_file_info *>(std::calloc(1, sizeof(recent_file_info)));
        rec->fInfo->bucketId = r.bucketId;
        rec->fInfo->time = r.time;
        rec->fInfo->size = 10;
        put(rec->fInfo->name, r.name);
        put(rec->fInfo->path, r.path);
        if (!aggregation && r.type == 1) {
            auto *sub = static_cast<recent_list *>(std::calloc(1, sizeof(recent_list)));
            recent_ring_init(sub);
            sub->count = static_cast<int32_t>(r.files.size());
            // The total can exceed what is listed: three files with an aggregateTotal of 20 give
            // count 3 and totalCount 20, while -1 gives 3 for both.
            sub->totalCount = r.aggregateTotal >= 0 ? r.aggregateTotal : sub->count;
            sub->picture_count = r.pictures;
            sub->vedeo_count = r.videos;
            for (const std::string &f : r.files) {
                auto *e = static_cast<recent_dnode *>(std::calloc(1, sizeof(recent_dnode)));
                e->fInfo = static_cast<recent_file_info *>(std::calloc(1, sizeof(recent_file_info)));
                e->fInfo->bucketId = r.bucketId;
                e->fInfo->size = 1;
                put(e->fInfo->name, f);
                put(e->fInfo->path, "/r/" + f);
                // At the ring's end, keeping the given order.
                e->prev = sub->prev;
                e->next = recent_ring_end(sub);
                // The old last entry is reached through sub->prev, so this must run before
                // sub->prev moves to the new one. For the first file it relies on recent_ring_init
                // having set prev.
                sub->prev->next = e;
                sub->prev = e;
            }
            rec->rList = sub;
        }
        // Same insertion at the end as for the files, so the records keep the script's order.
        rec->prev = head->prev;
        rec->next = recent_ring_end(head);
        head->prev->next = rec;
        head->prev = rec;
    }
    // One count per outer list; the inner file rings belong to it and are not counted apart.
    ++m_recentLive;
    return head;
}

int FakeDeviceSdk::ppc_FileGetRecordsList(int32_t offset, int32_t length, int32_t childCount, int64_t token,
                                          recent_list **out) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_FileGetRecordsList", {num(offset), num(length), num(childCount), num(token)});
    // The scripted error comes first; a null out answers -1 only when the script says 0, and then
    // no list is built or counted.
    if (r != 0 || out == nullptr) return r != 0 ? r : -1;
    *out = buildRecent(false);
    return 0;
}

int FakeDeviceSdk::ppc_FileGetAggregationList(int32_t offset, int32_t length, int32_t aggregationId,
                                              int64_t token, recent_list **out) {
    std::lock_guard<std::mutex> l(m_mu);
    // The aggregation id is recorded but does not select records: the same scripted ones come back
    // as for ppc_FileGetRecordsList, flattened.
    const int r =
        record("ppc_FileGetAggregationList", {num(offset), num(length), num(aggregationId), num(token)});
    if (r != 0 || out == nullptr) return r != 0 ? r : -1;
    *out = buildRecent(true);
    return 0;
}

// A null list leaves the count alone. The :: picks the global function that releases the ring,
// here called with the lock still held.
void FakeDeviceSdk::ppc_free_recent_list(recent_list *list) {
    std::lock_guard<std::mutex> l(m_mu);
    if (list == nullptr) return;
    --m_recentLive;
    ::ppc_free_recent_list(list);
}

int FakeDeviceSdk::recentListsLive() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_recentLive;
}

int FakeDeviceSdk::ppc_SetRecentRecordHide(const qv_record_hide *record, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    // The parameter hides the method of the same name, hence this->. A null record is logged as
    // the single argument "null", without the token, and still answers the scripted result.
    if (record == nullptr) return this->record("ppc_SetRecentRecordHide", {"null"});
    return this->record("ppc_SetRecentRecordHide",
                        {num(record->logId), num(record->userId), num(record->bucketId), num(token)});
}
