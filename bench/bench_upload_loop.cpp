// Many small uploads one after the other: the SDK's upload loop (QV_FileUpload of each file to the emulator)
// beside a libcurl PUT loop (one easy handle, its connection kept alive, each file PUT to nginx's DAV), at
// 4 KiB and 1 MiB a file. Both servers write the file beside its name and rename it into place without a
// sync (the emulator's upload, nginx's DAV), into the same scratch folder: the same durability. Each run
// sends every file to a new name; the sides take turns, the order flipping every pair. Every run is printed
// (files per second; CPU per file of the calling thread and of the server, the emulator's being the rest of
// this process; the SDK's device exchanges per file), then min/median/max and the per-pair ratios
// (target at 4 KiB: the SDK's loop at least 0.9x curl's), and the client's own time a file beside curl's (the
// SDK makes two exchanges a file, curl one PUT: the server's cost per exchange bounds the whole loop's
// ratio). Scratch: QV_BENCH_DIR, else /dev/shm; runs: QV_BENCH_RUNS (default 7); files a run:
// QV_BENCH_FILES_4K (default 2000), QV_BENCH_FILES_1M (default 200). Needs nginx. Not run by ctest.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "bench_sdk_client.h"
#include "command/file_upload.h"
#include "device.h"
#include "handlers.h"
#include "link/connect_pool.h"

namespace fs = std::filesystem;
using namespace benchproc;

namespace {
constexpr const char *kDevAddr = "127.0.0.96";
constexpr const char *kWebAddr = "127.0.0.97";

unsigned env_count(const char *name, unsigned fallback) {
    const char *e = std::getenv(name);
    const unsigned long v = e ? std::strtoul(e, nullptr, 10) : 0;
    return v > 0 ? static_cast<unsigned>(v) : fallback;
}

// The SDK's loop: every file through QV_FileUpload, one task a file as the queue makes them. 0, or the
// first failure's code.
int sdk_loop(const std::vector<fs::path> &files, const std::string &folder) {
    for (size_t i = 0; i < files.size(); ++i) {
        client_file_task *t = client_file_task_new();
        t->token = 5;
        const std::string path = folder + "/f" + std::to_string(i);
        path_info target{path.c_str(), 1, 0};
        const int rc = QV_FileUpload(files[i].c_str(), &target, t);
        client_file_task_free(t);
        if (rc != 0) return rc;
    }
    return 0;
}

// The baseline: libcurl alone, one easy handle whose connection stays open, every file PUT.
int curl_loop(const std::vector<fs::path> &files, const std::string &url) {
    CURL *h = curl_easy_init();
    if (!h) return -1;
    curl_slist *headers = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    int rc = 0;
    for (size_t i = 0; i < files.size() && rc == 0; ++i) {
        FILE *f = std::fopen(files[i].c_str(), "rb");
        if (!f) {
            rc = -1;
            break;
        }
        const std::string to = url + "/f" + std::to_string(i);
        curl_easy_setopt(h, CURLOPT_URL, to.c_str());
        curl_easy_setopt(h, CURLOPT_READDATA, f);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(files[i])));
        const CURLcode c = curl_easy_perform(h);
        std::fclose(f);
        if (c != CURLE_OK) rc = static_cast<int>(c);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc;
}

pid_t start_nginx(const fs::path &base, const fs::path &www, int port) {
    const fs::path conf = base / "nginx" / "nginx.conf";
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid "
                        << (base / "nginx/pid").string() << ";\nerror_log "
                        << (base / "nginx/error.log").string()
                        << ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                        << "  client_body_temp_path " << (base / "nginx").string() << ";\n"
                        << "  client_max_body_size 0;\n  client_body_buffer_size 1m;\n"
                        << "  keepalive_requests 1000000;\n"
                        << "  server {\n    listen " << kWebAddr << ":" << port << ";\n    root "
                        << www.string()
                        << ";\n    location /up/ { dav_methods PUT; create_full_put_path on; }\n  }\n}\n";
    return spawn_nginx(base / "nginx", conf);
}

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct LoopSide {
    const char *name;
    std::vector<double> files_per_s;
    int failed = 0;
};

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    if (!have_program("nginx")) {
        std::fprintf(stderr, "bench_upload_loop: nginx missing\n");
        return 1;
    }
    fs::path scratch = "/dev/shm";
    if (const char *dir = std::getenv("QV_BENCH_DIR")) scratch = dir;
    const unsigned runs = env_count("QV_BENCH_RUNS", 7);
    const fs::path base = scratch / ("qv_bench_upload_loop_" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path dev_root = base / "device", local = base / "local", www = base / "www";
    for (const auto &d : {dev_root, local, www / "up", base / "nginx"}) fs::create_directories(d);

    qv::set_log_enabled(false);
    qvemu::Device dev(dev_root.string(), kDevAddr, 0);
    qvemu::install_default_handlers(dev);
    if (!dev.start()) {
        std::fprintf(stderr, "emulator: %s\n", dev.last_error().c_str());
        return 1;
    }
    benchsdk::client_of(dev, kDevAddr);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const int port = free_port(kWebAddr);
    const pid_t nginx = start_nginx(base, www, port);
    for (int i = 0; i < 200 && !port_open(kWebAddr, port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // until nginx listens
    const std::string url = "http://" + std::string(kWebAddr) + ":" + std::to_string(port) + "/up";
    std::printf("scratch %s; nginx (1 worker) on %s; %u runs a side; load %.1f\n", base.c_str(), url.c_str(),
                runs, load1());

    struct Size {
        const char *label;
        uint64_t bytes;
        unsigned files;
    } sizes[] = {{"4 KiB", 4096, env_count("QV_BENCH_FILES_4K", 2000)},
                 {"1 MiB", 1 << 20, env_count("QV_BENCH_FILES_1M", 200)}};
    for (const Size &size : sizes) {
        std::vector<fs::path> files;
        for (unsigned i = 0; i < size.files; ++i) {
            files.push_back(local / (std::to_string(size.bytes) + "-" + std::to_string(i)));
            make_file(files.back(), size.bytes);
        }
        std::printf("\n==== %u files of %s\n", size.files, size.label);
        LoopSide sdk{"QV_FileUpload loop (emulator)", {}, 0}, curl{"libcurl PUT loop (nginx DAV)", {}, 0};
        std::vector<double> pair_ratio, client_ratio;
        for (unsigned run = 0; run < runs; ++run) {
            const std::string folder = "/up/r" + std::to_string(run) + "-" + std::to_string(size.bytes);
            fs::create_directories(dev_root / folder.substr(1));
            double sdk_rate = 0, curl_rate = 0, sdk_client = 0, curl_client = 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool sdk_now = (turn == 0) == (run % 2 == 0);
                const auto before = dev.counters();
                // CPU: the calling thread's; the server's is the rest of this process (the emulator) or
                // nginx's.
                const double own0 = thread_cpu(), proc0 = self_cpu(), web0 = proc_cpu(nginx);
                const double t0 = now();
                const int rc = sdk_now ? sdk_loop(files, folder) : curl_loop(files, url + folder.substr(3));
                const double rate = size.files / (now() - t0);
                const double own = thread_cpu() - own0;
                const double server = sdk_now ? self_cpu() - proc0 - own : proc_cpu(nginx) - web0;
                LoopSide &side = sdk_now ? sdk : curl;
                side.files_per_s.push_back(rate);
                if (rc != 0) ++side.failed;
                (sdk_now ? sdk_rate : curl_rate) = rate;
                // What the client side costs a file: the wall time less the server's CPU (the loop is
                // sequential, so the server's work is time the client waits).
                (sdk_now ? sdk_client : curl_client) = 1.0 / rate - server / size.files;
                std::printf(
                    "  run %u  %-30s %9.1f files/s %8.1f MB/s  CPU a file %6.1f us, server %6.1f us  rc %d",
                    run + 1, side.name, rate, rate * static_cast<double>(size.bytes) / 1e6,
                    own * 1e6 / size.files, server * 1e6 / size.files, rc);
                if (sdk_now) {
                    const auto after = dev.counters();
                    auto n = [&](const auto &c, int cmd) {
                        const auto it = c.requests_by_cmd.find(cmd);
                        return it == c.requests_by_cmd.end() ? 0.0 : static_cast<double>(it->second);
                    };
                    std::printf(
                        "  exchanges a file %.2f",
                        (n(after, 108) - n(before, 108) + n(after, 107) - n(before, 107)) / size.files);
                }
                std::printf("  load %.1f\n", load1());
            }
            pair_ratio.push_back(sdk_rate / curl_rate);
            client_ratio.push_back(curl_client / sdk_client);
            fs::remove_all(dev_root / folder.substr(1));
            fs::remove_all(www / folder.substr(1));
        }
        for (const LoopSide *side : {&sdk, &curl}) {
            std::vector<double> v = side->files_per_s;
            std::sort(v.begin(), v.end());
            std::printf("%-6s %-30s files/s min %9.1f  median %9.1f  max %9.1f%s\n", size.label, side->name,
                        v.front(), median(v), v.back(), side->failed ? "  (FAILED RUNS)" : "");
        }
        std::sort(pair_ratio.begin(), pair_ratio.end());
        std::printf("%-6s SDK / curl per pair: min %.2fx median %.2fx max %.2fx", size.label,
                    pair_ratio.front(), median(pair_ratio), pair_ratio.back());
        if (size.bytes == 4096)
            std::printf(" (target >= 0.90x: %s)", median(pair_ratio) >= 0.9 ? "met" : "MISSED");
        std::printf("\n");
        std::sort(client_ratio.begin(), client_ratio.end());
        std::printf(
            "%-6s the client's own time a file (wall less the server's CPU), curl's / SDK's: min %.2fx "
            "median %.2fx max %.2fx\n",
            size.label, client_ratio.front(), median(client_ratio), client_ratio.back());
        for (const fs::path &f : files) fs::remove(f);
    }

    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    curl_global_cleanup();
    destory_connect_pool();
    dev.stop();
    fs::remove_all(base);
    return 0;
}
