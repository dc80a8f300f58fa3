// The cloud client's request road beside curl, against the loopback cloud stub over verified TLS.
//
// Each round sends 1,000 signed POSTs (the access token of a refresh token) and 1,000 GETs (the user's
// profile with "ak") one after another, first through QVInterfaceManage (call to completion on the main
// thread), then through one curl invocation sending the same requests on kept-alive connections with
// --cacert (its per-transfer time_total). Sides alternate over the rounds; every round prints p50/p99 of
// each side and the TLS handshakes the stub logged meanwhile; then min/median/max of the p50s and the
// ratio of the medians, and the handshakes of each side over all rounds. A bare QNetworkAccessManager sending
// the GETs is timed too (Qt's own network stack, which the client left for libcurl: its floor was over twice
// curl's). The load average is printed before and after: the stub and both sides share the machine.
//
// Usage: bench_fw_cloud [requests per kind, default 1000] [rounds, default 5]
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cloud/CloudSignature.h"
#include "cloud/QVInterfaceManage.h"
#include "platform/CloudSecrets.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace {

// The steady clock does not jump when the wall clock is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. The index is cut down to
// a whole number: for 1,000 samples p50 reads index 499 (from 499.5) and p99 index 989 (from
// 989.01). No samples give 0.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// Owns the stub server's process and the directory of its log. The destructor ends the process
// before the members go, so the directory is removed after its writer has stopped.
struct Stub {
    QTemporaryDir dir;
    QProcess proc;
    int port = 0;
    QString log() const { return dir.filePath(QStringLiteral("stub.jsonl")); }
    bool start() {
        proc.setProgram(QStringLiteral("python3"));
        // Port 0 lets the system pick a free port, and start() learns the real one from the line
        // the stub prints.
        proc.setArguments({QStringLiteral(QV_CLOUD_STUB), QStringLiteral("--seed"),
                           QStringLiteral(QV_CLOUD_SEED), QStringLiteral("--certs"),
                           QStringLiteral(QV_TEST_CERT_DIR), QStringLiteral("--port"), QStringLiteral("0"),
                           QStringLiteral("--log"), log(), QStringLiteral("--exit-with-parent")});
        // Only stderr is passed through to the terminal; stdout stays readable here because the
        // banner arrives on it.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start();
        QByteArray banner;
        // The banner may come in pieces, so reading goes on until a newline, with up to 20 seconds
        // for each piece. If the process fails to start or stays silent, the loop ends with no
        // usable banner and port stays 0.
        while (proc.waitForReadyRead(20000)) {
            banner += proc.readAll();
            if (banner.contains('\n')) break;
        }
        const QList<QByteArray> words = banner.trimmed().split(' ');
        // Expects three words with the port last, so "listening X 40123" gives 40123. Any other
        // wording, or a last word that is not a number, leaves 0 and start() reports failure.
        if (words.size() == 3 && words[0] == "listening") port = words[2].toInt();
        return port > 0;
    }
    // Counts over the whole log from its beginning, so callers take the difference of two calls
    // around their requests. Blank or half-written lines parse to an empty object and are not
    // counted; a log that cannot be opened gives 0.
    int handshakes() const {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (QJsonDocument::fromJson(line).object().value(QStringLiteral("event")).toString() ==
                QLatin1String("handshake"))
                ++n;
        return n;
    }
    ~Stub() {
        proc.kill();
        proc.waitForFinished(10000);
    }
};

// The result of one side in one round. A failed request still leaves its time in post or get, so
// failures has to be read together with the percentiles.
struct Side {
    std::vector<double> post, get;  // milliseconds per request
    int handshakes = 0;
    int failures = 0;
};

// One request through the client, waited for on the main thread's loop.
double timed(const std::function<void(QVInterfaceManage::Completion)> &op, int &failures) {
    QEventLoop loop;
    bool done = false;
    const double t0 = nowMs();
    double t1 = 0;
    op([&](const QVNasResponseInfoPtr &r) {
        // Read inside the completion, so the time to leave the event loop is not counted.
        t1 = nowMs();
        // A missing response counts as a failure just like a non-zero code.
        if (!r || r->responseCode != 0) ++failures;
        done = true;
        loop.quit();
    });
    // The completion may already have run inside op. Its quit() would then have found no running
    // loop, and entering exec() now would wait forever.
    if (!done) loop.exec();
    return t1 - t0;
}

Side clientSide(QVInterfaceManage &client, Stub &stub, const QString &refresh, const QString &ak, int n) {
    Side s;
    // The client is signed in before this reading, so the handshakes of that sign-in are left out
    // of the difference.
    const int before = stub.handshakes();
    for (int i = 0; i < n; ++i)
        s.post.push_back(timed([&](auto c) { client.qvOAuth2GetAccessToken(refresh, c); }, s.failures));
    for (int i = 0; i < n; ++i)
        s.get.push_back(
            timed([&](auto c) { client.qvOAuth2ServiceGetUserInfoWithAkToken(ak, c); }, s.failures));
    s.handshakes = stub.handshakes() - before;
    return s;
}

// Bare Qt: the GETs on one QNetworkAccessManager, the reply's finished signal ending the wait.
std::vector<double> bareQt(QNetworkAccessManager &nam, const QSslConfiguration &tls, const QString &url,
                           int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        QNetworkRequest req{QUrl(url)};
        // Uses the TLS settings the client was given, test root included, so the stub's
        // certificate verifies here as well.
        req.setSslConfiguration(tls);
        QEventLoop loop;
        const double t0 = nowMs();
        QNetworkReply *reply = nam.get(req);
        // QNetworkAccessManager reports finished from the event loop, which is not entered until
        // the next step, so connecting after get() misses nothing.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        out.push_back(nowMs() - t0);
        reply->readAll();
        // The reply belongs to the caller and is released through the event loop. Reading the body
        // and this call come after the time was taken.
        reply->deleteLater();
    }
    return out;
}

// The same requests in one curl invocation: one config block per transfer, "next" between them.
Side curlSide(const QString &base, Stub &stub, const QString &refresh, const QString &ak, int n,
              const QString &config) {
    Side s;
    const QString signedBase = base + QStringLiteral("/OAuth/getAccessToken");
    // The signature is made once, outside curl's timing, and the n POSTs all carry the same one.
    const QString ssig = cloud::requestSsig(QStringLiteral("POST"), signedBase,
                                            QStringLiteral("application/json"), base, base);
    // The three-argument arg() fills the markers in one pass, so a percent escape inside the
    // signature cannot be taken for another marker.
    const QString postUrl =
        QStringLiteral("%1?AppId=%2&ssig=%3").arg(signedBase, QString::fromLatin1(cloud::appId()), ssig);
    // The token is percent-encoded because characters such as + or & would change the meaning of
    // the query.
    const QString getUrl =
        base + QStringLiteral("/api/v1/getUserInfo?ak=") + QString::fromLatin1(QUrl::toPercentEncoding(ak));
    // curl's "next" resets the per-transfer options, so each block has to repeat these. Bodies go
    // to /dev/null, which leaves stdout with one line of time and status per transfer. The doubled
    // backslash puts a literal \n in the config, which curl turns into the line break.
    const QString common = QStringLiteral(
                               "cacert = \"%1\"\noutput = \"/dev/null\"\nsilent\n"
                               "write-out = \"%{time_total} %{http_code}\\n\"\n")
                               .arg(QStringLiteral(QV_TEST_CERT_DIR "/root.pem"));
    QString text;
    for (int i = 0; i < n; ++i) {
        // Giving data makes curl send a POST. Each POST block ends in "next", the last one too,
        // because the GET blocks follow it.
        text += QStringLiteral("url = \"%1\"\n").arg(postUrl) + common +
                QStringLiteral("header = \"Content-Type: application/json\"\n") +
                QStringLiteral("data = \"{\\\"refreshToken\\\": \\\"%1\\\"}\"\nnext\n").arg(refresh);
    }
    for (int i = 0; i < n; ++i) {
        text += QStringLiteral("url = \"%1\"\n").arg(getUrl) + common;
        // The last block gets no "next", since no transfer comes after it.
        if (i + 1 < n) text += QStringLiteral("next\n");
    }
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(text.toUtf8());
    // Closing flushes the text to disk before curl opens the file.
    f.close();
    const int before = stub.handshakes();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-K"), config});
    // Waits up to 600,000 ms, ten minutes, for the 2n transfers; curl's output is kept by QProcess
    // and read afterwards.
    curl.waitForFinished(600000);
    const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> w = line.split(' ');
        // Skips whatever is not a pair of time and status, such as the empty piece after the final
        // newline.
        if (w.size() != 2) continue;
        if (w[1] != "200") ++s.failures;
        auto &into = s.post.size() < static_cast<size_t>(n) ? s.post : s.get;
        into.push_back(w[0].toDouble() * 1000.0);
    }
    s.handshakes = stub.handshakes() - before;
    return s;
}

void printLoad(const char *when) {
    QFile f(QStringLiteral("/proc/loadavg"));
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
    std::printf("load average %s: %s\n", when, text.constData());
}

// Takes one p50 per round for each side, not single requests, and needs at least one round. The
// right-hand side is printed as "other" because it may be curl or bare Qt. A ratio above 1 means
// the client was slower.
void summary(const char *what, const std::vector<double> &client, const std::vector<double> &curl) {
    auto mmm = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // Five rounds give index 2, the true median; an even count gives the upper of the two
        // middle values, so four rounds also read index 2.
        return std::vector<double>{v.front(), v[v.size() / 2], v.back()};
    };
    const auto a = mmm(client), b = mmm(curl);
    std::printf(
        "%s: p50 client min/median/max %.3f/%.3f/%.3f ms, other %.3f/%.3f/%.3f ms, ratio of medians %.2f\n",
        what, a[0], a[1], a[2], b[0], b[1], b[2], a[1] / b[1]);
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    plat::Log::setEnabled(false);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Declared before the client and the network manager, so it is destroyed after them and the
    // server outlives their connections.
    Stub stub;
    if (!stub.start()) {
        std::fprintf(stderr, "the cloud stub did not start\n");
        return 1;
    }
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(stub.port);
    QVInterfaceManage::Config config;
    config.oauthBase = config.accountBase = base;
    // The stub's certificate chains to the test root, which has to be added to the trusted set for
    // verification to succeed.
    config.tls.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(QV_TEST_CERT_DIR "/root.pem")));
    QVInterfaceManage client(config);

    // One sign-in for the tokens both sides use.
    int failures = 0;
    QString refresh, ak;
    auto user = std::make_shared<QVNasServiceUserInfo>();
    user->areaCode = QStringLiteral("86");
    user->userName = QStringLiteral("13800000000");
    user->password = QStringLiteral("lantern-42");
    timed(
        [&](auto c) {
            // Wraps the completion from timed(): the token is stored first, then the response is
            // passed on, which counts a failure and ends the wait. c is copied because the
            // callback can run after this lambda has returned.
            client.qvOAuth2ServiceLogin(user, [&, c](const QVNasResponseInfoPtr &r) {
                refresh = r->responseData.toMap().value(QStringLiteral("refreshToken")).toString();
                c(r);
            });
        },
        failures);
    timed(
        [&](auto c) {
            // Needs the refresh token from the sign-in, so the two steps cannot be swapped. The
            // GETs of all rounds and sides use the access token stored here.
            client.qvOAuth2GetAccessToken(refresh, [&, c](const QVNasResponseInfoPtr &r) {
                ak = r->responseData.toMap().value(QStringLiteral("accessToken")).toString();
                c(r);
            });
        },
        failures);
    if (failures || refresh.isEmpty() || ak.isEmpty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // One manager serves all rounds, so its connection can stay open from one round to the next.
    QNetworkAccessManager nam;
    const QString bareUrl = base + QStringLiteral("/api/v1/getUserInfo?ak=") + ak;
    QTemporaryDir dir;
    const QString curlConfig = dir.filePath(QStringLiteral("curl.cfg"));

    std::printf("cloud requests: %d signed POSTs and %d GETs per side and round, %d rounds\n", n, n, rounds);
    printLoad("before");
    std::vector<double> cPost, cGet, kPost, kGet, qGet;
    int cShakes = 0, kShakes = 0;
    for (int r = 0; r < rounds; ++r) {
        Side c, k;
        // Runs before either counted side takes its first log reading, so its handshakes fall into
        // neither side's count.
        const auto q = bareQt(nam, config.tls, bareUrl, n);
        // Alternate which side goes first.
        if (r % 2 == 0) {
            c = clientSide(client, stub, refresh, ak, n);
            k = curlSide(base, stub, refresh, ak, n, curlConfig);
        } else {
            k = curlSide(base, stub, refresh, ak, n, curlConfig);
            c = clientSide(client, stub, refresh, ak, n);
        }
        std::printf(
            "round %d: client POST p50 %.3f p99 %.3f, GET p50 %.3f p99 %.3f ms, handshakes %d, failures %d | "
            "curl POST p50 %.3f p99 %.3f, GET p50 %.3f p99 %.3f ms, handshakes %d, failures %d, transfers "
            "%zu\n",
            r + 1, quantile(c.post, 0.5), quantile(c.post, 0.99), quantile(c.get, 0.5), quantile(c.get, 0.99),
            c.handshakes, c.failures, quantile(k.post, 0.5), quantile(k.post, 0.99), quantile(k.get, 0.5),
            quantile(k.get, 0.99), k.handshakes, k.failures, k.post.size() + k.get.size());
        // Pushes the round out at once, which matters when stdout is a pipe or a file and would
        // otherwise be held back in a buffer.
        std::fflush(stdout);
        std::printf("round %d: bare Qt GET p50 %.3f p99 %.3f ms\n", r + 1, quantile(q, 0.5),
                    quantile(q, 0.99));
        cShakes += c.handshakes;
        kShakes += k.handshakes;
        // Only the p50 of each round goes into the closing summary; the p99 values appear in the
        // round lines alone.
        qGet.push_back(quantile(q, 0.5));
        cPost.push_back(quantile(c.post, 0.5));
        cGet.push_back(quantile(c.get, 0.5));
        kPost.push_back(quantile(k.post, 0.5));
        kGet.push_back(quantile(k.get, 0.5));
    }
    summary("POST", cPost, kPost);
    summary("GET", cGet, kGet);
    summary("GET vs bare Qt", cGet, qGet);
    std::printf("handshakes over all rounds: client %d (after its sign-in), curl %d (one per invocation)\n",
                cShakes, kShakes);
    printLoad("after");
    plat::MainQueue::close();
    return 0;
}
