// The demo's device (testbed/cloud/seed.json, which scripts/run hands the emulator too) has a P2P id the
// library takes: with one it refuses, the demo's Next with the device off said the connection service did
// not know the device.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "p2p/session/psl_device.h"

namespace {

TEST(DemoIdentity, EverySeededDeviceHasAP2PIdTheLibraryTakes) {
    json_object *seed = json_object_from_file(QV_CLOUD_SEED);
    ASSERT_NE(seed, nullptr) << QV_CLOUD_SEED;
    json_object *devices = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(seed, "devices", &devices));
    ASSERT_GT(json_object_array_length(devices), 0u);
    for (size_t i = 0; i < json_object_array_length(devices); ++i) {
        json_object *uid = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(devices, i), "p2pUid", &uid));
        const std::string text = json_object_get_string(uid);
        EXPECT_EQ(text.size(), 20u) << text;
        EXPECT_EQ(_PSL_IsValidUID(text.c_str()), 1) << text;
    }
    json_object_put(seed);
}

}  // namespace
