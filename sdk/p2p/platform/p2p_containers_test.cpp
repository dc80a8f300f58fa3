// Platform error codes, locks and the containers' edge cases.
#include "p2p/platform/p2p_containers.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "p2p/platform/p2p_platform.h"
#include "p2p/platform/p2p_sktaskmgr.h"

namespace {

// Checks the error numbering, the locks and the containers against values worked out by hand, and
// the tree against std::map. The ring and list tables build a fresh container for each case, run a
// few operations and compare the contents read back. The record types put their key or link first,
// because the containers read or free a record through that address. Ownership shapes the cleanup:
// the lists and p2p_Tree_DeleteNode leave records to the test, while p2p_Queue_Destroy and
// p2p_Tree_DeleteIf free them.
TEST(P2pErrors, EveryErrnoFollowsTheLinuxPositionRule) {
    for (int e = -5; e <= 200; ++e) {
        int k = -1;
        // Linux assigns no errno 41 or 58, so each gap widens the offset by one: 40 gives 39, 42
        // gives 40, 57 gives 55 and 59 gives 56. The gaps and values outside 1 to 124 keep k at -1
        // and expect TERROR_UNKNOWN.
        if (e >= 1 && e <= 40)
            k = e - 1;
        else if (e >= 42 && e <= 57)
            k = e - 2;
        else if (e >= 59 && e <= 124)
            k = e - 3;
        // EAGAIN is 11, so k is 10 and the code is -(17826048 + 10) = -17826058.
        int want = k < 0 ? TERROR_UNKNOWN : -(0x01100100 + k);
        EXPECT_EQ(p2p_ErrnoToTError(e), want) << "errno " << e;
    }
}

TEST(P2pErrors, NamedCodesHaveTheirDocumentedValues) {
    struct Row {
        int err;
        int code;
    } rows[] = {{EPERM, -17826048},         {EAGAIN, -17826058},       {ENETUNREACH, -17826146},
                {ETIMEDOUT, -17826155},     {ECONNREFUSED, -17826156}, {EINPROGRESS, -17826160},
                {EINVAL, TERROR_EINVAL},    {ENOMEM, TERROR_ENOMEM},   {ENOBUFS, TERROR_ENOBUFS},
                {ECANCELED, TERROR_UNKNOWN}};
    // ECANCELED is 125 on Linux, one past the mapped range, hence TERROR_UNKNOWN in the table.
    for (const Row &r : rows) EXPECT_EQ(p2p_ErrnoToTError(r.err), r.code) << r.err;
    // These codes continue where the errno range stops: 124 has k 121 and gives -17826169, so the
    // next value is -17826170.
    EXPECT_EQ(TERROR_ADDR_UNRESOLVED, -17826170);
    EXPECT_EQ(TERROR_TOO_MANY, -17826171);
    EXPECT_EQ(TERROR_BAD_STATE, -17826172);
    EXPECT_EQ(TERROR_UNKNOWN, -17826173);
    // ELNRNG is errno 48, so k is 46; 0x01100100 + 46 is 0x0110012E, whose negative in 32 bits is
    // 0xFEEFFED2.
    EXPECT_EQ((unsigned)TERROR_ELNRNG, 0xFEEFFED2u);
    EXPECT_STREQ(p2p_ErrorName(0), "TERROR_OK");
    EXPECT_STREQ(p2p_ErrorName(TERROR_EINVAL), "P2P ERROR");
}

TEST(P2pLocks, MutexIsRecursiveAndRefusesUseAfterDestroy) {
    p2p_Mutex m{};
    EXPECT_EQ(p2p_Mutex_Lock(&m, 1), -1);  // never initialised
    ASSERT_EQ(p2p_Mutex_Init(&m, "test"), 0);
    EXPECT_STREQ(m.name, "test");
    EXPECT_EQ(p2p_Mutex_Lock(&m, 1), 0);
    // The same thread already holds the lock, so this succeeds only because the mutex is
    // recursive; two unlocks must follow.
    EXPECT_EQ(p2p_Mutex_Lock(&m, 0), 0);
    EXPECT_EQ(p2p_Mutex_Unlock(&m), 0);
    EXPECT_EQ(p2p_Mutex_Unlock(&m), 0);
    p2p_Mutex_Destroy(&m);
    EXPECT_EQ(p2p_Mutex_Lock(&m, 1), -1);
    EXPECT_EQ(p2p_Mutex_Unlock(&m), -1);
}

TEST(P2pLocks, TimedWaitDeadlineCarriesIntoSeconds) {
    // 1,500 ms from 12:00:00.700 is 12:00:02.200.
    timespec now{43200, 700000000L};
    // 700 ms plus the 500 ms part makes 1,200 ms: 200,000,000 ns remain and one second carries,
    // giving 43200 + 1 + 1.
    timespec d = p2p_Deadline(now, 1500);
    EXPECT_EQ(d.tv_sec, 43202);
    EXPECT_EQ(d.tv_nsec, 200000000L);
    p2p_CondLock c;
    ASSERT_EQ(p2p_CondLock_Init(&c), 0);
    p2p_CondLock_Lock(&c);
    // Nothing signals the condition, so the call has to come back by itself. The lock is taken
    // first, as a condition wait requires.
    p2p_CondLock_TimedWait(&c, 5);
    p2p_CondLock_Unlock(&c);
    EXPECT_EQ(p2p_CondLock_Destroy(&c), 0);
}

// Peek consumes nothing and joins the two pieces of a wrapped ring, so this can be called between
// steps and gives the bytes in reading order.
std::string ringBytes(p2p_RingBuf *rb) {
    std::string s(p2p_RingBuf_Length(rb), '\0');
    p2p_RingBuf_Peek(rb, s.data(), s.size());
    return s;
}

TEST(P2pRingBuf, EdgeCases) {
    struct Case {
        const char *name;
        void (*run)(p2p_RingBuf *rb);
    } cases[] = {
        {"capacity 0 gives 16, 20 bytes grow it to 32",
         [](p2p_RingBuf *rb) {
             EXPECT_EQ(p2p_RingBuf_Capacity(rb), 16u);
             EXPECT_EQ(p2p_RingBuf_Write(rb, "abcdefghijklmnopqrst", 20), 0);
             EXPECT_EQ(p2p_RingBuf_Capacity(rb), 32u);
             EXPECT_EQ(ringBytes(rb), "abcdefghijklmnopqrst");
         }},
        {"a write across the end wraps to the front and growth keeps the order",
         [](p2p_RingBuf *rb) {
             p2p_RingBuf_Write(rb, "............xy", 14);
             p2p_RingBuf_Consume(rb, 12);  // start 12, length 2
             EXPECT_EQ(rb->start, 12);
             // The write begins at 12 + 2 = 14, so 2 bytes go to the end and 8 to the front. 12
             // bytes fit in 16, so nothing grows.
             p2p_RingBuf_Write(rb, "0123456789", 10);
             EXPECT_EQ(p2p_RingBuf_Capacity(rb), 16u);
             EXPECT_EQ(ringBytes(rb), "xy0123456789");
             // The 4 bytes at 12 to 15 move to 28 to 31 and start becomes 28. The new bytes then
             // go to (28 + 12) % 32 = 8, right behind the 8 left at the front.
             p2p_RingBuf_Write(rb, "ABCDEFGH", 8);  // 20 bytes: grows while wrapped
             EXPECT_EQ(p2p_RingBuf_Capacity(rb), 32u);
             EXPECT_EQ(ringBytes(rb), "xy0123456789ABCDEFGH");
         }},
        {"consuming everything resets the start",
         [](p2p_RingBuf *rb) {
             p2p_RingBuf_Write(rb, "abc", 3);
             // 100 is more than the 3 bytes held, so the amount is cut to 3 and length does not
             // wrap around.
             p2p_RingBuf_Consume(rb, 100);
             EXPECT_EQ(p2p_RingBuf_Length(rb), 0u);
             EXPECT_EQ(rb->start, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p2p_RingBuf rb;
        // Init returns nonzero on success, and capacity 0 is raised to 16, the size the cases
        // above count on.
        ASSERT_NE(p2p_RingBuf_Init(&rb, 0), 0);
        c.run(&rb);
        p2p_RingBuf_Destroy(&rb);
        EXPECT_EQ(rb.storage, nullptr);
    }
}

TEST(P2pRingBuf, SendToStopsAfterAShortFirstSend) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 1;  // the kernel's minimum; the first send fills it
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    p2p_RingBuf rb;
    p2p_RingBuf_Init(&rb, 1 << 20);
    std::string big(600000, 'a');
    p2p_RingBuf_Write(&rb, big.data(), big.size());
    // Leaves 100,000 bytes of 'a' starting at index 500,000.
    p2p_RingBuf_Consume(&rb, 500000);
    std::string tail(500000, 'b');
    p2p_RingBuf_Write(&rb, tail.data(), tail.size());  // wraps: 100,000 at the end, the rest at the front
    // 500,000 + 600,000 is more than the capacity of 1,048,576, so 548,576 bytes lie up to the end
    // and 51,424 at the front. That takes SendTo through its two-piece branch.
    ASSERT_GT((uint64_t)rb.start + rb.length, rb.capacity);
    // Non-blocking so a full socket gives a short send rather than a wait.
    ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    int64_t sent = p2p_RingBuf_SendTo(&rb, sv[0]);
    EXPECT_GT(sent, 0);
    // Fewer than 100,000 bytes means the send stopped among the 'a' bytes, well inside the first
    // piece.
    EXPECT_LT(sent, 100000);
    // Only the bytes the socket accepted may leave the ring.
    EXPECT_EQ(p2p_RingBuf_Length(&rb), 600000u - (uint64_t)sent);
    p2p_RingBuf_Destroy(&rb);
    close(sv[0]);
    close(sv[1]);
}

// The list stores addresses of elements of v, so freeing it releases only nodes and the values
// stay valid. fill takes at most 8, the size of v.
struct ListFixture {
    p2p_List *l = p2p_List_New();
    int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ~ListFixture() { p2p_List_Free(l); }
    void fill(int n) {
        for (int i = 0; i < n; ++i) p2p_List_PushBack(l, &v[i]);
    }
    std::vector<int> values() const {
        std::vector<int> out;
        // Follows the next pointers only, which is why the tests check count and tail separately.
        for (p2p_ListNode *n = p2p_List_Head(l); n; n = n->next) out.push_back(*static_cast<int *>(n->data));
        return out;
    }
};

TEST(P2pList, EdgeCases) {
    struct Case {
        const char *name;
        int fill;
        int (*op)(ListFixture &f);
        int result;
        std::vector<int> after;
    } cases[] = {
        {"insert at 3 on 3 nodes is past the end",
         3,
         [](ListFixture &f) { return p2p_List_InsertAt(f.l, &f.v[7], 3); },
         TERROR_ELNRNG,
         {0, 1, 2}},
        {"insert at 3 on 4 nodes becomes the fourth",
         4,
         [](ListFixture &f) { return p2p_List_InsertAt(f.l, &f.v[7], 3); },
         0,
         {0, 1, 2, 7, 3}},
        {"insert at 0 pushes front",
         2,
         [](ListFixture &f) { return p2p_List_InsertAt(f.l, &f.v[7], 0); },
         0,
         {7, 0, 1}},
        {"remove data not in the list",
         2,
         [](ListFixture &f) { return p2p_List_RemoveData(f.l, &f.v[5]); },
         TERROR_ENOENT,
         {0, 1}},
        {"remove the middle data",
         3,
         [](ListFixture &f) { return p2p_List_RemoveData(f.l, &f.v[1]); },
         0,
         {0, 2}},
        {"remove the tail node",
         3,
         [](ListFixture &f) { return p2p_List_Remove(f.l, p2p_List_Tail(f.l)); },
         0,
         {0, 1}},
        {"no list", 0, [](ListFixture &) { return p2p_List_PushBack(nullptr, nullptr); }, TERROR_EINVAL, {}},
        {"for-each without a function",
         1,
         [](ListFixture &f) { return p2p_List_ForEach(f.l, nullptr, nullptr); },
         TERROR_EINVAL,
         {0}},
    };
    // The expected values come from v, where an element equals its index, so 7 marks the inserted
    // one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        f.fill(c.fill);
        EXPECT_EQ(c.op(f), c.result);
        EXPECT_EQ(f.values(), c.after);
        EXPECT_EQ(p2p_List_Count(f.l), (int)c.after.size());
        if (!c.after.empty()) {
            // A removal or insertion that forgot to update tail would still pass the comparison of
            // values.
            EXPECT_EQ(*static_cast<int *>(p2p_List_Tail(f.l)->data), c.after.back());
        }
    }
}

// link must stay first: the test casts a popped link back to QRec, and both the test and the queue
// pass its address to free().
struct QRec {
    p2p_QueueLink link;
    int v;
};

TEST(P2pQueue, FirstInFirstOutWithTimestamps) {
    p2p_Queue q;
    ASSERT_EQ(p2p_Queue_Init(&q, "q"), 0);
    for (int i = 0; i < 3; ++i) {
        // Allocated on the heap because p2p_Queue_Destroy calls free() on what is still queued.
        auto *r = static_cast<QRec *>(calloc(1, sizeof(QRec)));
        r->v = i;
        p2p_Queue_Push(&q, &r->link);
        EXPECT_GT(r->link.enqueueUs, 0u);
    }
    EXPECT_EQ(q.count, 3);
    p2p_QueueLink *out = nullptr;
    p2p_Queue_Pop(&q, &out);
    // Pop returns 0 for an empty queue as well, so the pointer is what shows that a record came
    // out.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(reinterpret_cast<QRec *>(out)->v, 0);
    free(out);
    p2p_Queue_Pop(&q, &out);
    EXPECT_EQ(reinterpret_cast<QRec *>(out)->v, 1);
    free(out);
    EXPECT_EQ(q.count, 1);
    p2p_Queue_Destroy(&q);  // frees the last record
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.head, nullptr);
}

TEST(P2pTaskList, RemoveKindKeepsTheOthersInOrder) {
    p2p_TaskList list{};
    p2p_TimerTask *t[4];
    int kinds[4] = {2, 7, 2, 5};
    auto noop = [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) {};
    for (int i = 0; i < 4; ++i) {
        t[i] = p2p_SockTaskMng_AddTimer(1000, 0, 0, noop, nullptr);
        p2p_TaskList_Add(&list, kinds[i], t[i]);
    }
    // Removes the first and third entries, so the unlinking meets both the head and a node between
    // kept ones.
    EXPECT_EQ(p2p_TaskList_RemoveKind(&list, 2), 0);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->kind, 7);
    ASSERT_NE(list.head->next, nullptr);
    EXPECT_EQ(list.head->next->kind, 5);
    // The last entry was kept, so tail must still lead to it.
    EXPECT_EQ(list.tail, list.head->next);
    // The removed kinds' tasks are retired; the kept ones are live.
    EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t[0]), 0);
    // As these checks use it, RemoveTimer gives 0 for a task already removed and 1 for one still
    // live.
    EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t[2]), 0);
    // stop is 0, so only the list entry goes. The 1 expected next shows the timer was still live.
    EXPECT_EQ(p2p_TaskList_Remove(&list, t[3], 0), 0);
    EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t[3]), 1);
    p2p_TaskList_Clear(&list);
    EXPECT_EQ(list.head, nullptr);
    // Clear stops the timers of the entries it drops, so nothing is left to remove for t[1].
    EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t[1]), 0);
    p2p_SockTaskMng_DeInit();
}

// key must come first, since p2p_Tree_CompareKey reads the first 4 bytes of a record.
struct KeyRec {
    int32_t key;
    int32_t payload;
};

int collectVisit(p2p_TreeNode *n, void *arg) {
    static_cast<std::vector<KeyRec *> *>(arg)->push_back(static_cast<KeyRec *>(n->record));
    return 0;
}

// In-order keys, and a check that every node sits within its ancestors' bounds.
bool validTree(p2p_TreeNode *n, int64_t lo, int64_t hi, std::vector<int32_t> &inorder) {
    if (!n) return true;
    int32_t k = static_cast<KeyRec *>(n->record)->key;
    // The bounds are exclusive, so a duplicate key fails too. They are 64-bit so that any int32
    // key fits strictly between the starting limits.
    if (k <= lo || k >= hi) return false;
    // push_back returns nothing, so the comma supplies true for the chain. && runs left to right,
    // which puts the key between its two subtrees.
    return validTree(n->left, lo, k, inorder) && (inorder.push_back(k), true) &&
           validTree(n->right, k, hi, inorder);
}

// The predicate receives only a record, so the key to delete is passed through this global.
int32_t g_deleteKey;
int deleteKeyPred(void *r) {
    return static_cast<KeyRec *>(r)->key == g_deleteKey;
}

TEST(P2pTree, MatchesStdMapOverSeededInsertsAndDeletes) {
    // A fixed seed makes the engine's numbers repeat, so a failing step can be reproduced with the
    // same library.
    std::mt19937 rng(20261211);
    std::uniform_int_distribution<int32_t> keyDist(-5000, 5000);
    std::map<int32_t, int32_t> model;
    p2p_Tree root = nullptr;
    for (int step = 0; step < 10000; ++step) {
        int32_t key = keyDist(rng);
        // About two steps in three insert, so the tree grows while deletions keep reshaping it.
        if (rng() % 3 != 0) {
            auto *r = static_cast<KeyRec *>(malloc(sizeof(KeyRec)));
            r->key = key;
            r->payload = step;
            p2p_TreeNode *n = p2p_Tree_Insert(&root, p2p_Tree_CompareKey, r);
            ASSERT_NE(n, nullptr);
            if (n->record != r) free(r);  // an existing key keeps its first record
            // emplace leaves an existing entry alone, matching the tree, which keeps the first
            // record for a key.
            model.emplace(key, step);
        } else {
            p2p_TreeNode **link = p2p_Tree_Find(&root, p2p_Tree_CompareKey, &key);
            // erase returns how many entries it removed, so this updates the model and tells what
            // the tree should contain.
            bool present = model.erase(key) > 0;
            ASSERT_EQ(*link != nullptr, present) << key;
            if (present) {
                if (step % 2) {
                    // Saved first: after DeleteNode the link may lead to another node or be null.
                    void *rec = (*link)->record;
                    p2p_Tree_DeleteNode(link);
                    free(rec);
                } else {
                    g_deleteKey = key;
                    // This path frees the record itself, so nothing is released here. Even and odd
                    // steps alternate between the two ways of deleting.
                    ASSERT_EQ(p2p_Tree_DeleteIf(&root, deleteKeyPred), 1);
                }
            }
        }
        // Walking the whole tree at each step would be slow, so it is checked every 500 steps and
        // after the last.
        if (step % 500 == 0 || step == 9999) {
            std::vector<int32_t> inorder;
            ASSERT_TRUE(validTree(root, INT64_MIN, INT64_MAX, inorder)) << "step " << step;
            std::vector<int32_t> want;
            for (auto &kv : model) want.push_back(kv.first);
            ASSERT_EQ(inorder, want) << "step " << step;
            for (auto &kv : model) {
                p2p_TreeNode **l = p2p_Tree_Find(&root, p2p_Tree_CompareKey, &kv.first);
                ASSERT_NE(*l, nullptr);
                // The payload is the step that inserted the key, so this tells the right record
                // from another with the same key.
                EXPECT_EQ(static_cast<KeyRec *>((*l)->record)->payload, kv.second);
            }
        }
    }
    std::vector<KeyRec *> all;
    EXPECT_EQ(p2p_Tree_Walk(root, collectVisit, &all), 0);
    EXPECT_EQ(all.size(), model.size());
    // The predicate accepts each record, so this empties the tree, frees the remaining records and
    // returns their number.
    EXPECT_EQ(p2p_Tree_DeleteIf(&root, [](void *) { return 1; }), (int)model.size());
    EXPECT_EQ(root, nullptr);
}

TEST(P2pTree, WalkIsPreOrderAndANegativeVisitPrunes) {
    p2p_Tree root = nullptr;
    // Inserted in this order, 50 is the root, 30 has children 20 and 40, and 70 has the left child
    // 60. The records are on the stack, so the tree must not be emptied with p2p_Tree_DeleteIf,
    // which would free them.
    KeyRec recs[] = {{50, 0}, {30, 0}, {70, 0}, {20, 0}, {40, 0}, {60, 0}};
    for (KeyRec &r : recs) p2p_Tree_Insert(&root, p2p_Tree_CompareKey, &r);
    std::vector<int32_t> order;
    auto visit = [](p2p_TreeNode *n, void *arg) {
        int32_t k = static_cast<KeyRec *>(n->record)->key;
        static_cast<std::vector<int32_t> *>(arg)->push_back(k);
        return k == 30 ? -1 : (k > 50 ? 1 : 0);
    };
    // 50 returns 0 and adds nothing; 30 returns -1, adds 1 and hides 20 and 40; 70 and 60 add 1
    // each, so the sum is 3.
    EXPECT_EQ(p2p_Tree_Walk(root, visit, &order), 3);  // 30 (pruned), 70, 60
    EXPECT_EQ(order, (std::vector<int32_t>{50, 30, 70, 60}));
    // Deleting the root, which has two children, keeps a valid search tree.
    p2p_Tree_DeleteNode(&root);
    std::vector<int32_t> inorder;
    EXPECT_TRUE(validTree(root, INT64_MIN, INT64_MAX, inorder));
    EXPECT_EQ(inorder, (std::vector<int32_t>{20, 30, 40, 60, 70}));
    // 40 is the largest key left of 50, so its record moves into the root node.
    EXPECT_EQ(static_cast<KeyRec *>(root->record)->key, 40);
    while (root) p2p_Tree_DeleteNode(&root);
    EXPECT_EQ(p2p_Gcd(20, 50), 10u);
    // The first step turns (0, 7) into (7, 0), which ends the loop with 7.
    EXPECT_EQ(p2p_Gcd(0, 7), 7u);
}

}  // namespace
