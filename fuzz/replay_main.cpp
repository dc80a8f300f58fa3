// A fuzz target's corpus replayed without libFuzzer (a plain build, any compiler): every file of the folders
// and every file named on the command line goes once through LLVMFuzzerTestOneInput, in name order, each in
// a buffer of exactly its size (a read past the end is caught where a sanitizer is on). A target that traps
// or aborts on an input ends this program the same way, after the input's name is printed, so the test that
// runs it fails. A target whose inputs need a network namespace of their own (it sends where they say) is
// run with --netns: without one (QV_NETNS_SKIP set by scripts/netns-run) it skips (77) saying why.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

constexpr int kSkipped = 77;

bool readFile(const std::filesystem::path &path, std::vector<char> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> inputs;
    bool netns = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--netns") {
            netns = true;
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
            if (ec) {
                std::fprintf(stderr, "%s: %s\n", arg.c_str(), ec.message().c_str());
                return 2;
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            inputs.emplace_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", arg.c_str());
            return 2;
        }
    }
    if (netns) {
        if (const char *why = std::getenv("QV_NETNS_SKIP"); why != nullptr && *why != '\0') {
            std::printf("SKIP: %s\n", why);
            return kSkipped;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs: a corpus folder or input files, e.g. fuzz/corpus/<target>\n");
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<char> bytes;
    for (const auto &path : inputs) {
        if (!readFile(path, &bytes)) {
            std::fprintf(stderr, "%s: cannot be read (%s)\n", path.c_str(), std::strerror(errno));
            return 2;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
        std::fflush(stdout);
        // A copy of exactly the input's size: nothing readable lies past its end.
        const auto copy = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
