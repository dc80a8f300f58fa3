// The SDK's download loop into a disk folder, where every file ends with its placement: 4 KiB files (written
// unnamed, then linked to their names) and files just above QV_DOWNLOAD_WHOLE_LIMIT (side files, then the
// final move), from the emulator (its folder on /dev/shm, served by sendfile) into QV_BENCH_DIR (default
// /var/tmp: the machine's disk). `bench_placement [other build's bench_placement]` sets this build beside
// another one: the two take turns, each run a process of its own, the order flipping every pair; every run is
// printed, then min/median/max of files per second and the per-pair ratios. Runs: QV_BENCH_RUNS (default 7);
// files a run: QV_BENCH_FILES_SMALL (default 2000), QV_BENCH_FILES_LARGE (default 200). Not run by ctest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "bench_sdk_client.h"
#include "command/download_process.h"
#include "device.h"
#include "handlers.h"
#include "handlers_download.h"
#include "link/connect_pool.h"

namespace fs = std::filesystem;
using namespace benchproc;

namespace {
constexpr const char *kDevAddr = "127.0.0.98";

unsigned env_count(const char *name, unsigned fallback) {
    const char *e = std::getenv(name);
    const unsigned long v = e ? std::strtoul(e, nullptr, 10) : 0;
    return v > 0 ? static_cast<unsigned>(v) : fallback;
}

struct Size {
    const char *label;
    uint64_t bytes;
    unsigned files;
};

std::vector<Size> sizes() {
    return {{"4 KiB", 4096, env_count("QV_BENCH_FILES_SMALL", 2000)},
            {"1 MiB + 4 KiB", static_cast<uint64_t>(QV_DOWNLOAD_WHOLE_LIMIT) + 4096,
             env_count("QV_BENCH_FILES_LARGE", 200)}};
}

// One run in this process: every size's files downloaded one after the other into a fresh folder of the
// disk; prints files per second of each size on one line ("<rate> <rate>"). 0 when every file arrived.
int one_run() {
    const fs::path disk = std::getenv("QV_BENCH_DIR") ? std::getenv("QV_BENCH_DIR") : "/var/tmp";
    const std::string tag = "qv_bench_placement_" + std::to_string(::getpid());
    const fs::path dev_root = fs::path("/dev/shm") / tag, local = disk / tag;
    fs::remove_all(dev_root);
    fs::remove_all(local);
    fs::create_directories(dev_root);
    qv::set_log_enabled(false);
    qvemu::Device dev(dev_root.string(), kDevAddr, 0);
    qvemu::install_default_handlers(dev);
    auto script = std::make_shared<qvemu::DownloadScript>();
    script->use_sendfile = true;
    qvemu::install_download_handler(dev, script);
    if (!dev.start()) return 1;
    benchsdk::client_of(dev, kDevAddr);
    int rc = 0;
    for (const Size &size : sizes()) {
        const fs::path src = dev_root / std::to_string(size.bytes);
        fs::create_directories(src);
        for (unsigned i = 0; i < size.files; ++i) make_file(src / ("f" + std::to_string(i)), size.bytes);
        const fs::path into = local / std::to_string(size.bytes);
        fs::create_directories(into);
        const double t0 = now();
        for (unsigned i = 0; i < size.files && rc == 0; ++i) {
            client_file_task *t = client_file_task_new();
            t->token = 5;
            const std::string path = "/" + std::to_string(size.bytes) + "/f" + std::to_string(i);
            path_info p{path.c_str(), 1, 0};
            rc = QV_FileDownload(into.c_str(), &p, t);
            client_file_task_free(t);
        }
        const double rate = size.files / (now() - t0);
        for (unsigned i = 0; i < size.files && rc == 0; ++i)
            if (fs::file_size(into / ("f" + std::to_string(i))) != size.bytes) rc = 2;
        std::printf("%.1f ", rate);
    }
    std::printf("\n");
    destory_connect_pool();
    dev.stop();
    fs::remove_all(dev_root);
    fs::remove_all(local);
    return rc;
}

// One run of `binary` in a process of its own: its rates, empty when it failed.
std::vector<double> run_of(const std::string &binary) {
    const std::string cmd = "QV_BENCH_ONE_RUN=1 '" + binary + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<double> rates;
    for (double r; std::fscanf(p, "%lf", &r) == 1;) rates.push_back(r);
    const int st = ::pclose(p);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
    return rates;
}

}  // namespace

int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (std::getenv("QV_BENCH_ONE_RUN")) return one_run();
    const unsigned runs = env_count("QV_BENCH_RUNS", 7);
    std::vector<std::string> binaries = {fs::read_symlink("/proc/self/exe").string()};
    if (argc > 1) binaries.push_back(argv[1]);
    const std::vector<Size> sz = sizes();
    std::printf("into %s; %u runs a side; load %.1f\n",
                std::getenv("QV_BENCH_DIR") ? std::getenv("QV_BENCH_DIR") : "/var/tmp", runs, load1());
    // rates[binary][size]: one figure a run
    std::vector<std::vector<std::vector<double>>> rates(binaries.size(),
                                                        std::vector<std::vector<double>>(sz.size()));
    int failed = 0;
    for (unsigned run = 0; run < runs; ++run) {
        std::vector<size_t> order(binaries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (run % 2 == 1) std::reverse(order.begin(), order.end());
        for (size_t b : order) {
            const std::vector<double> r = run_of(binaries[b]);
            std::printf("  run %u  %-7s", run + 1, b == 0 ? "this" : "other");
            if (r.size() != sz.size()) {
                ++failed;
                std::printf("  FAILED\n");
                continue;
            }
            for (size_t s = 0; s < sz.size(); ++s) {
                rates[b][s].push_back(r[s]);
                std::printf("  %s %8.1f files/s", sz[s].label, r[s]);
            }
            std::printf("  load %.1f\n", load1());
        }
    }
    for (size_t s = 0; s < sz.size(); ++s) {
        for (size_t b = 0; b < binaries.size(); ++b) {
            std::vector<double> v = rates[b][s];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            std::printf("%-14s %-6s files/s min %9.1f  median %9.1f  max %9.1f\n", sz[s].label,
                        b == 0 ? "this" : "other", v.front(), median(v), v.back());
        }
        if (binaries.size() > 1 && !rates[0][s].empty() && rates[0][s].size() == rates[1][s].size()) {
            std::vector<double> r;
            for (size_t i = 0; i < rates[0][s].size(); ++i) r.push_back(rates[0][s][i] / rates[1][s][i]);
            std::sort(r.begin(), r.end());
            std::printf("%-14s this / other per pair: min %.2fx median %.2fx max %.2fx\n", sz[s].label,
                        r.front(), median(r), r.back());
        }
    }
    return failed ? 1 : 0;
}
