// The test peers' own helpers: the output capture that the login tests search for secrets, the phone's
// message and the record of what the QR login's listeners heard.
#include "messaging/mqtt_testbed_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace mqtt_tb;

namespace {

TEST(CaptureOutput, BothStreamsGoToTheFileUntilFinishThenBackWhereTheyWere) {
    TempDir dir;
    std::string outer, inner, innerAgain;
    {
        CaptureOutput outerCapture(dir.file("outer.txt"));
        std::printf("before|");
        {
            CaptureOutput innerCapture(dir.file("inner.txt"));
            std::printf("stdout|");
            std::fprintf(stderr, "stderr|");
            ASSERT_EQ(write(1, "raw1|", 5), 5);
            ASSERT_EQ(write(2, "raw2|", 5), 5);
            inner = innerCapture.finish();
            std::printf("after|");
            innerAgain = innerCapture.finish();
        }
        std::fprintf(stderr, "end|");
        outer = outerCapture.finish();
    }
    // Standard output is buffered and standard error is not: each stream keeps its own order only.
    const auto has = [](const std::string &text, const char *piece) {
        return text.find(piece) != std::string::npos;
    };
    EXPECT_EQ(inner.size(), std::string("stdout|stderr|raw1|raw2|").size()) << inner;
    for (const char *piece : {"stdout|", "stderr|", "raw1|", "raw2|"})
        EXPECT_TRUE(has(inner, piece)) << piece;
    EXPECT_EQ(innerAgain, inner) << "a second finish changes nothing";
    EXPECT_EQ(outer.size(), std::string("before|after|end|").size()) << outer;
    for (const char *piece : {"before|", "after|", "end|"}) EXPECT_TRUE(has(outer, piece)) << piece;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("inner.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a captured log may hold secrets";
}

TEST(PhoneHelpers, RequestWrapsItsServicesAndTheRecordKeepsWhatWasHeardInOrder) {
    EXPECT_EQ(phone_request(R"("{}")"),
              R"({"msgType":"get","fromId":"phone1","fromType":2,"msgId":1765400000123,)"
              R"("msgDate":1765400000123,"services":"{}"})");
    clear_heard();
    on_user("Ann", "https://127.0.0.1/a.png");
    std::thread([] { on_auth("QUJDRA=="); }).join();  // the listeners run on the client's threads
    EXPECT_EQ(heard(), (std::vector<std::string>{"user:Ann,https://127.0.0.1/a.png", "auth:QUJDRA=="}));
    clear_heard();
    EXPECT_TRUE(heard().empty());
}

}  // namespace
