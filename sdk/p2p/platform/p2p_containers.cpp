// Ring buffer, list, queue, task lists and tree of the peer-to-peer library.
#include "p2p/platform/p2p_containers.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "p2p/platform/p2p_sktaskmgr.h"

namespace {

// Implements the containers on malloc memory with three ways of locking. A ring has its own
// recursive mutex, because Write calls Reserve and SendTo calls Consume while holding it;
// RingGuard holds it for a scope, so early returns release it. A queue has its own lock as well,
// while the task lists share one global lock, under which entries are only linked or unlinked. The
// list and tree functions take no lock, so callers must serialise their use. Lists keep bare data
// pointers and never free what they point to, whereas p2p_Queue_Destroy and p2p_Tree_DeleteIf do
// free records.
struct RingGuard {
    explicit RingGuard(p2p_RingBuf *rb) : m(&rb->lock) { pthread_mutex_lock(m); }
    ~RingGuard() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};

// A default mutex may deadlock when its owner locks it again, which the nested ring calls do. The
// attribute object can go at once, since an initialised mutex no longer depends on it.
void initRecursive(pthread_mutex_t *m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
}

}  // namespace

// Returns 1 on success and 0 when malloc fails, unlike the functions below, where 0 means success.
// The floor of 16 matters to Reserve, whose doubling loop would not end if it began at 0.
int p2p_RingBuf_Init(p2p_RingBuf *rb, uint64_t capacity) {
    rb->length = 0;
    rb->capacity = capacity < 16 ? 16 : capacity;
    rb->storage = static_cast<uint8_t *>(malloc(rb->capacity));
    rb->start = 0;
    initRecursive(&rb->lock);
    return rb->storage != nullptr;
}

void p2p_RingBuf_Destroy(p2p_RingBuf *rb) {
    pthread_mutex_lock(&rb->lock);
    free(rb->storage);
    rb->storage = nullptr;
    rb->length = 0;
    pthread_mutex_unlock(&rb->lock);
    pthread_mutex_destroy(&rb->lock);
}

// Drops the held bytes but keeps the storage at its grown size.
void p2p_RingBuf_Reset(p2p_RingBuf *rb) {
    RingGuard g(rb);
    rb->length = 0;
    rb->start = 0;
}

uint64_t p2p_RingBuf_Length(const p2p_RingBuf *rb) {
    return rb->length;
}
uint64_t p2p_RingBuf_Capacity(const p2p_RingBuf *rb) {
    return rb->capacity;
}

// needed is the total size wanted, not the extra room. Returns 0 when it fits or was grown, 1 when
// realloc fails, with the old storage and its bytes kept, and -1 when there is no storage.
// Capacity doubles until it suffices: 20 bytes in a ring of 16 give 32.
int p2p_RingBuf_Reserve(p2p_RingBuf *rb, uint64_t needed) {
    RingGuard g(rb);
    if (!rb->storage) return -1;
    if (needed <= rb->capacity) return 0;
    uint64_t cap = rb->capacity;
    while (cap < needed) cap *= 2;
    auto *grown = static_cast<uint8_t *>(realloc(rb->storage, cap));
    if (!grown) return 1;
    uint64_t old = rb->capacity;
    // With start 12, length 12 and capacity 16 growing to 32, 24 > 16 shows a wrap: the 4 bytes at
    // 12 to 15 move to 28 to 31 and start becomes 28. The 8 bytes at the front stay put, as they
    // still follow the last index.
    if ((uint64_t)rb->start + rb->length > old) {
        // The held bytes wrap: move the part from start to the old end to the end of the new storage.
        uint64_t grow = cap - old;
        memmove(grown + rb->start + grow, grown + rb->start, old - rb->start);
        rb->start = (int32_t)(rb->start + grow);
    }
    rb->storage = grown;
    rb->capacity = cap;
    return 0;
}

int p2p_RingBuf_Write(p2p_RingBuf *rb, const void *bytes, uint64_t n) {
    RingGuard g(rb);
    if (!rb->storage) return -1;
    // Must come before the position is worked out, since growing changes capacity and may move
    // start.
    if (p2p_RingBuf_Reserve(rb, rb->length + n) != 0) return 1;
    uint64_t at = (rb->start + rb->length) % rb->capacity;
    // With start 12, length 2, capacity 16 and n 10, at is 14: 2 bytes fill the end and 8 go to
    // the front. Without a wrap, first equals n and the second copy has length 0.
    uint64_t first = n < rb->capacity - at ? n : rb->capacity - at;
    memcpy(rb->storage + at, bytes, first);
    memcpy(rb->storage, static_cast<const uint8_t *>(bytes) + first, n - first);
    rb->length += n;
    return 0;
}

void p2p_RingBuf_Consume(p2p_RingBuf *rb, uint64_t n) {
    RingGuard g(rb);
    // Asking for more than is held empties the ring, so length cannot drop below zero.
    uint64_t drop = n < rb->length ? n : rb->length;
    if (rb->capacity) rb->start = (int32_t)((rb->start + drop) % rb->capacity);
    rb->length -= drop;
    // An empty ring starts again at 0, so the next write lies in one piece.
    if (rb->length == 0) rb->start = 0;
}

uint64_t p2p_RingBuf_Peek(p2p_RingBuf *rb, void *out, uint64_t n) {
    RingGuard g(rb);
    if (!rb->storage) return 0;
    uint64_t take = n < rb->length ? n : rb->length;
    // The first copy stops at the end of the storage; the rest of take, possibly nothing, is read
    // from the front.
    uint64_t first = take < rb->capacity - rb->start ? take : rb->capacity - rb->start;
    memcpy(out, rb->storage + rb->start, first);
    memcpy(static_cast<uint8_t *>(out) + first, rb->storage, take - first);
    return take;
}

// Makes one send call and consumes only what the kernel took, so after a short send the remainder
// stays in order for the next call. Returns that count, 0 for an empty ring, or -1 on an error,
// which includes a full non-blocking socket; nothing is consumed then.
int64_t p2p_RingBuf_SendTo(p2p_RingBuf *rb, int sock) {
    RingGuard g(rb);
    if (!rb->storage) return -1;
    if (rb->length == 0) return 0;
    if ((uint64_t)rb->start + rb->length > rb->capacity) {
        // Both pieces in one call.
        const uint64_t first = rb->capacity - rb->start;
        iovec iov[2] = {{rb->storage + rb->start, (size_t)first},
                        {rb->storage, (size_t)(rb->length - first)}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which by default ends the process.
        const ssize_t s = sendmsg(sock, &m, MSG_NOSIGNAL);
        if (s < 0) return -1;
        p2p_RingBuf_Consume(rb, (uint64_t)s);
        return s;
    }
    ssize_t s = send(sock, rb->storage + rb->start, rb->length, MSG_NOSIGNAL);
    if (s < 0) return -1;
    p2p_RingBuf_Consume(rb, (uint64_t)s);
    return s;
}

// ---- list

p2p_List *p2p_List_New(void) {
    return static_cast<p2p_List *>(calloc(1, sizeof(p2p_List)));
}

static p2p_ListNode *newNode(void *data) {
    auto *n = static_cast<p2p_ListNode *>(calloc(1, sizeof(p2p_ListNode)));
    if (n) n->data = data;
    return n;
}

int p2p_List_PushBack(p2p_List *list, void *data) {
    if (!list) return TERROR_EINVAL;
    // The node is allocated before any link changes, so TERROR_ENOMEM leaves the list as it was.
    p2p_ListNode *n = newNode(data);
    if (!n) return TERROR_ENOMEM;
    n->prev = list->tail;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    list->count++;
    return 0;
}

int p2p_List_PushFront(p2p_List *list, void *data) {
    if (!list) return TERROR_EINVAL;
    p2p_ListNode *n = newNode(data);
    if (!n) return TERROR_ENOMEM;
    n->next = list->head;
    if (list->head)
        list->head->prev = n;
    else
        list->tail = n;
    list->head = n;
    list->count++;
    return 0;
}

// The new node takes position n and the one there moves back. Apart from 0, n must be below count,
// so this cannot append: position 3 is refused on 3 nodes, and on 4 nodes lands before the last.
int p2p_List_InsertAt(p2p_List *list, void *data, int32_t n) {
    if (!list || n < 0) return TERROR_EINVAL;
    if (n == 0) return p2p_List_PushFront(list, data);
    if (list->count <= n) return TERROR_ELNRNG;
    // n is now between 1 and count - 1, so the node exists and has a predecessor.
    p2p_ListNode *at = p2p_List_Nth(list, n);
    p2p_ListNode *node = newNode(data);
    if (!node) return TERROR_ENOMEM;
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    list->count++;
    return 0;
}

// Frees the node but not its data. The node must belong to this list: membership is not checked,
// and count drops in any case.
int p2p_List_Remove(p2p_List *list, p2p_ListNode *node) {
    if (!list || !node) return TERROR_EINVAL;
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    list->count--;
    free(node);
    return 0;
}

// Compares pointers, not contents, and removes only the first match from the head.
int p2p_List_RemoveData(p2p_List *list, void *data) {
    if (!list) return TERROR_EINVAL;
    p2p_ListNode *n = p2p_List_Find(list, data);
    if (!n) return TERROR_ENOENT;
    return p2p_List_Remove(list, n);
}

int32_t p2p_List_Count(const p2p_List *list) {
    return list ? list->count : 0;
}
p2p_ListNode *p2p_List_Head(const p2p_List *list) {
    return list ? list->head : nullptr;
}
p2p_ListNode *p2p_List_Tail(const p2p_List *list) {
    return list ? list->tail : nullptr;
}

p2p_ListNode *p2p_List_Find(const p2p_List *list, const void *data) {
    for (p2p_ListNode *n = p2p_List_Head(list); n; n = n->next)
        if (n->data == data) return n;
    return nullptr;
}

p2p_ListNode *p2p_List_Nth(const p2p_List *list, int32_t n) {
    p2p_ListNode *node = p2p_List_Head(list);
    for (int32_t i = 0; node && i < n; ++i) node = node->next;
    return n < 0 ? nullptr : node;
}

int p2p_List_ForEach(p2p_List *list, void (*fn)(void *, void *), void *arg) {
    if (!list || !fn) return TERROR_EINVAL;
    for (p2p_ListNode *n = list->head; n;) {
        // Read before the call, so fn may remove the current node. It must not remove the
        // following one, which the loop visits next.
        p2p_ListNode *next = n->next;
        fn(n->data, arg);
        n = next;
    }
    return 0;
}

void p2p_List_Clear(p2p_List *list) {
    if (!list) return;
    for (p2p_ListNode *n = list->head; n;) {
        p2p_ListNode *next = n->next;
        free(n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

// Null is accepted: Clear returns at once and free() ignores it.
void p2p_List_Free(p2p_List *list) {
    p2p_List_Clear(list);
    free(list);
}

// ---- queue

int p2p_Queue_Init(p2p_Queue *q, const char *name) {
    if (!q) return TERROR_EINVAL;
    memset(q, 0, sizeof *q);
    return p2p_Mutex_Init(&q->lock, name);
}

// The links live inside the record, so it can be in one queue at a time and must stay allocated
// while queued.
int p2p_Queue_Push(p2p_Queue *q, p2p_QueueLink *r) {
    if (!q || !r) return TERROR_EINVAL;
    uint64_t now = 0;
    // Stamped before waiting for the lock, so the wait counts as queue time and threads that race
    // may enqueue slightly out of stamp order.
    p2p_Time_GetUs(&now);
    r->enqueueUs = now;
    p2p_Mutex_Lock(&q->lock, 1);
    if (!q->head) {
        r->next = r->prev = r;
        q->head = r;
    } else {
        // The queue is circular: head->prev is the tail, which makes appending possible without a
        // tail field.
        p2p_QueueLink *tail = q->head->prev;
        r->prev = tail;
        r->next = q->head;
        tail->next = r;
        q->head->prev = r;
    }
    q->count++;
    p2p_Mutex_Unlock(&q->lock);
    return 0;
}

// An empty queue also returns 0, with null in *out, so callers must test the pointer. A popped
// record belongs to the caller.
int p2p_Queue_Pop(p2p_Queue *q, p2p_QueueLink **out) {
    if (!q || !out) return TERROR_EINVAL;
    p2p_Mutex_Lock(&q->lock, 1);
    p2p_QueueLink *h = q->head;
    if (h) {
        if (h->next == h) {
            q->head = nullptr;
        } else {
            p2p_QueueLink *tail = h->prev;
            q->head = h->next;
            q->head->prev = tail;
            tail->next = q->head;
        }
        h->next = h->prev = nullptr;
        q->count--;
    }
    p2p_Mutex_Unlock(&q->lock);
    *out = h;
    return 0;
}

int p2p_Queue_Destroy(p2p_Queue *q) {
    if (!q) return TERROR_EINVAL;
    // Pop succeeds even when empty, so the null record is what ends the loop. free() gets the
    // link's address, so the link must be the record's first member.
    p2p_QueueLink *r = nullptr;
    while (p2p_Queue_Pop(q, &r) == 0 && r) free(r);
    p2p_Mutex_Destroy(&q->lock);
    memset(q, 0, sizeof *q);
    return 0;
}

// ---- task lists: one lock for all of them; timer tasks are removed after it is released.

static p2p_Mutex g_taskListLock = P2P_MUTEX_STATIC("p2p_tasklist");

int p2p_TaskList_Add(p2p_TaskList *list, int32_t kind, p2p_TimerTask *task) {
    if (!list) return TERROR_EINVAL;
    auto *n = static_cast<p2p_TaskNode *>(calloc(1, sizeof(p2p_TaskNode)));
    if (!n) return TERROR_ENOMEM;
    n->task = task;
    n->kind = kind;
    p2p_Mutex_Lock(&g_taskListLock, 1);
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    p2p_Mutex_Unlock(&g_taskListLock);
    return 0;
}

// Unlinks the entries that match under the lock; returns them as a chain.
template <typename Match>
static p2p_TaskNode *unlinkIf(p2p_TaskList *list, Match match, bool firstOnly) {
    p2p_TaskNode *taken = nullptr, **takenTail = &taken;
    p2p_Mutex_Lock(&g_taskListLock, 1);
    // link is the address of the pointer that leads to the current node, so removing the head
    // needs no special case. After a match it stays put, as it already holds the successor, and
    // prev advances only past kept nodes. Kinds 2, 7, 2, 5 with 2 removed leave 7, 5 and return
    // the two others in their order.
    p2p_TaskNode **link = &list->head;
    p2p_TaskNode *prev = nullptr;
    while (*link) {
        p2p_TaskNode *n = *link;
        if (match(n)) {
            *link = n->next;
            // prev is the last kept node, or null when none is left, which empties tail along with
            // head.
            if (list->tail == n) list->tail = prev;
            n->next = nullptr;
            *takenTail = n;
            takenTail = &n->next;
            if (firstOnly) break;
        } else {
            prev = n;
            link = &n->next;
        }
    }
    p2p_Mutex_Unlock(&g_taskListLock);
    return taken;
}

// Runs after the list lock is released, so RemoveTimer is not called with it held. With stop false
// the entries are freed and the timers are left alone.
static void finish(p2p_TaskNode *chain, bool stop) {
    while (chain) {
        p2p_TaskNode *next = chain->next;
        if (stop && chain->task) p2p_SockTaskMng_RemoveTimer(chain->task);
        free(chain);
        chain = next;
    }
}

int p2p_TaskList_RemoveKind(p2p_TaskList *list, int32_t kind) {
    if (!list) return TERROR_EINVAL;
    finish(unlinkIf(
               list, [kind](p2p_TaskNode *n) { return n->kind == kind; }, false),
           true);
    return 0;
}

// Drops the first entry for this task. With stop 0 the timer stays registered and only the list
// forgets it.
int p2p_TaskList_Remove(p2p_TaskList *list, p2p_TimerTask *task, int stop) {
    if (!list) return TERROR_EINVAL;
    p2p_TaskNode *n = unlinkIf(
        list, [task](p2p_TaskNode *x) { return x->task == task; }, true);
    if (!n) return TERROR_ENOENT;
    finish(n, stop != 0);
    return 0;
}

int p2p_TaskList_Clear(p2p_TaskList *list) {
    if (!list) return TERROR_EINVAL;
    finish(unlinkIf(
               list, [](p2p_TaskNode *) { return true; }, false),
           true);
    return 0;
}

// ---- tree

int p2p_Tree_CompareKey(const void *key, const void *record) {
    // Copying the first 4 bytes asks nothing of the record's type or alignment. The keys are
    // compared rather than subtracted, since INT32_MIN - 1 would overflow.
    int32_t a, b;
    memcpy(&a, key, 4);
    memcpy(&b, record, 4);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Returns the address of a link, not a node: it leads to the match or is the null link where the
// key belongs. Insert can therefore attach a node there, and DeleteNode can unhook one without a
// parent pointer. The result should not be kept across changes to the tree.
p2p_TreeNode **p2p_Tree_Find(p2p_Tree *root, p2p_TreeCompare cmp, const void *key) {
    p2p_TreeNode **link = root;
    while (*link) {
        int c = cmp(key, (*link)->record);
        if (c == 0) break;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    return link;
}

// The record serves as its own search key. If the key exists, the old node is returned and the new
// record is not stored, so the caller must compare n->record to learn whether it still owns its
// record. Null means the allocation failed.
p2p_TreeNode *p2p_Tree_Insert(p2p_Tree *root, p2p_TreeCompare cmp, void *record) {
    p2p_TreeNode **link = p2p_Tree_Find(root, cmp, record);
    if (*link) return *link;
    auto *n = static_cast<p2p_TreeNode *>(calloc(1, sizeof(p2p_TreeNode)));
    if (!n) return nullptr;
    n->record = record;
    *link = n;
    return n;
}

// Frees the node but not its record, which the caller must fetch first. With two children, records
// move between nodes: deleting 50 above 30 (20, 40) and 70 puts 40 in the root and frees the node
// that held it, so node pointers kept from before may be stale.
void p2p_Tree_DeleteNode(p2p_TreeNode **link) {
    p2p_TreeNode *n = *link;
    if (!n) return;
    if (n->left && n->right) {
        // Take the in-order predecessor's record and delete that node instead.
        p2p_TreeNode **pl = &n->left;
        while ((*pl)->right) pl = &(*pl)->right;
        n->record = (*pl)->record;
        link = pl;
        // The predecessor has no right child, so its left child or null can take its place below.
        n = *pl;
    }
    *link = n->left ? n->left : n->right;
    free(n);
}

// Counts the nonzero results of visit, which sees a node before its subtrees. A negative result
// counts as one and skips both subtrees. The children are read after the call, so visit must not
// delete nodes. Recursion is as deep as the tree, which is not balanced.
int p2p_Tree_Walk(p2p_TreeNode *root, int (*visit)(p2p_TreeNode *, void *), void *arg) {
    if (!root) return 0;
    int r = visit(root, arg);
    if (r < 0) return 1;
    return (r != 0) + p2p_Tree_Walk(root->left, visit, arg) + p2p_Tree_Walk(root->right, visit, arg);
}

static int deleteIf(p2p_TreeNode **link, int (*pred)(void *)) {
    if (!*link) return 0;
    // Subtrees go first: whatever then replaces this node, a child or the predecessor's record,
    // has already passed pred, so pred runs once for each record.
    int n = deleteIf(&(*link)->left, pred) + deleteIf(&(*link)->right, pred);
    if (pred((*link)->record)) {
        // Freed before the node goes, because afterwards link may lead to another record. Records
        // must come from malloc.
        free((*link)->record);
        p2p_Tree_DeleteNode(link);
        // A node replaced by its only child: the child was already visited.
        ++n;
    }
    return n;
}

int p2p_Tree_DeleteIf(p2p_Tree *root, int (*pred)(void *)) {
    return deleteIf(root, pred);
}

uint32_t p2p_Gcd(uint32_t a, uint32_t b) {
    // For 20 and 50 the pairs run (50, 20), (20, 10), (10, 0), giving 10. If one argument is 0 the
    // other is returned.
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}
