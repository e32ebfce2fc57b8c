// The window's page bridge: the time to escape a 1 MB reply into a script
// literal (against Qt's JSON string encoding of the same text), and the
// round trip of a page message through the 50 ms exchange, p50 and p99, for
// a small and a 1 MB reply (against a bare script round trip into the page,
// which has no polling wait). Prints "name value unit" lines.
//
// The round trip needs a display: without one the benchmark runs itself
// again under xvfb-run.
#include "backend.h"
#include "kelvoraappcommon.h"
#include "scriptliteral.h"
#include "windowharness.h"
#include "zipdownloadextractor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int SmallRounds = 200;
constexpr int BigRounds = 20;
constexpr int ReferenceRounds = 200;

// A reply the size of a long "grabfiltereddata": numbers, a few keys.
QString megabyteReply()
{
    QString reply = QStringLiteral("{\"command\":\"grabfiltereddata\",\"data\":[");
    int i = 0;
    while (reply.size() < (1 << 20)) {
        reply += QString::number(std::sin(i * 0.01) * 123.456, 'g', 7);
        reply += QLatin1Char(',');
        ++i;
    }
    reply += QStringLiteral("0],\"result\":true,\"time\":\"2024.01.01-00.00.00.000\"}");
    return reply;
}

template <typename F>
double bestMs(int rounds, F&& f)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

void benchEscaping()
{
    const QString reply = megabyteReply();
    const QString quoted(reply.size(), QLatin1Char('"'));
    qsizetype sink = 0;
    const double ours = bestMs(20, [&] { sink += ScriptLiteral::quote(reply).size(); });
    const double json = bestMs(20, [&] {
        sink += QJsonDocument(QJsonArray{reply}).toJson(QJsonDocument::Compact).size();
    });
    const double worst = bestMs(20, [&] { sink += ScriptLiteral::quote(quoted).size(); });
    std::printf("escape_1mb_reply %.3f ms\n", ours);
    std::printf("escape_1mb_reply_reference_qjson %.3f ms\n", json);
    std::printf("escape_1mb_all_quotes %.3f ms\n", worst);
    std::printf("escape_1mb_%s %.2f x\n", ours <= json ? "faster_than_qjson" : "slower_than_qjson",
                ours <= json ? json / ours : ours / json);
    if (sink == 0)
        std::printf("escape_no_output 1 error\n");
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

// Sends "ping" (small reply) then "big" (1 MB reply) one at a time at random
// moments, measuring from the push to the arrival of the reply.
const char* RoundTripScript = R"(<script>
(function () {
  var small = [], big = [], t0 = 0, phase = 'small';
  function send() { t0 = performance.now(); window._messages.push(phase === 'small' ? 'ping' : 'big'); }
  function later() { setTimeout(send, Math.random() * 50); }
  window.addEventListener('message', function (e) {
    if (e.origin !== location.origin || typeof e.data !== 'string' || e.data.indexOf('kelvoraMsg?') !== 0) return;
    var reply = e.data.substring(11);
    var isSmall = reply.indexOf('PONG') === 0, isBig = reply.indexOf('{"command":"grabfiltereddata"') === 0;
    if (!isSmall && !isBig) return;
    var dt = performance.now() - t0;
    if (phase === 'small') { small.push(dt); if (small.length === SMALL) phase = 'big'; later(); return; }
    big.push(dt);
    if (big.length < BIG) { later(); return; }
    window._messages.push('stats?small=' + small.join(',') + '&big=' + big.join(','));
  });
  later();
})();
</script>
)";

struct Stats
{
    QList<double> small;
    QList<double> big;
    QList<double> reference;
    bool done = false;
};

QList<double> numbers(const QString& text)
{
    QList<double> out;
    for (const QString& v : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << v.toDouble();
    return out;
}

// Runs "1" in the page and times the result's arrival: the cost of the
// script channel itself.
class ReferenceProbe : public QObject
{
    Q_OBJECT

public:
    ReferenceProbe(QQmlEngine* engine, QObject* view, Stats* stats) : m_view(view), m_stats(stats)
    {
        m_callback = engine->evaluate(QStringLiteral("(function (probe) { return function () { probe.arrived(); }; })"))
                         .call({engine->newQObject(this)});
    }
    void start() { next(); }

    Q_INVOKABLE void arrived()
    {
        m_stats->reference << m_timer.nsecsElapsed() / 1e6;
        if (m_stats->reference.size() >= ReferenceRounds) {
            m_stats->done = true;
            return;
        }
        QTimer::singleShot(0, this, &ReferenceProbe::next);
    }

private:
    void next()
    {
        m_timer.start();
        QMetaObject::invokeMethod(m_view, "runJavaScript", Q_ARG(QString, QStringLiteral("1")),
                                  Q_ARG(QJSValue, m_callback));
    }

    QObject* m_view;
    Stats* m_stats;
    QJSValue m_callback;
    QElapsedTimer m_timer;
};

bool benchRoundTrip()
{
    QTemporaryDir web;
    const QString folder = web.path() + "/http";
    ZipDownloadExtractor installer(QString(), folder, QString(), KelvoraAppCommon::shippedZipPath(), {}, {});
    if (!installer.run(QString())) {
        std::printf("bridge_round_trip_setup 1 error\n");
        return false;
    }
    QFile index(folder + "/index.html");
    if (!index.open(QIODevice::ReadOnly))
        return false;
    QString page = QString::fromUtf8(index.readAll());
    page.remove(QRegularExpression(R"(<script type="module"[^>]*>\s*</script>)"));
    page.replace("</head>", QString::fromUtf8(RoundTripScript)
                                .replace("SMALL", QString::number(SmallRounds))
                                .replace("BIG", QString::number(BigRounds))
                                + "</head>");

    Stats stats;
    const QString big = megabyteReply();
    WindowHarness harness;
    harness.setReplier([&stats, &big](const QString& message) {
        if (message == QLatin1String("ping"))
            return QStringLiteral("PONG{\"command\":\"ping\",\"result\":true}");
        if (message == QLatin1String("big"))
            return big;
        if (message.startsWith(QLatin1String("stats?"))) {
            const QUrlQuery query(message.mid(6));
            stats.small = numbers(query.queryItemValue("small"));
            stats.big = numbers(query.queryItemValue("big"));
        }
        return QString();
    });
    WindowHarness::Options options;
    options.webFolder = folder;
    options.platformAddress = QStringLiteral("about:blank");
    if (!harness.start(options)) {
        std::printf("bridge_round_trip_setup 1 error\n");
        return false;
    }
    harness.server()->setPage("/", page.toUtf8());
    harness.openViews();

    QElapsedTimer limit;
    limit.start();
    while (stats.big.isEmpty() && limit.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (stats.big.isEmpty()) {
        std::printf("bridge_round_trip_timeout 1 error\n");
        return false;
    }
    ReferenceProbe probe(harness.engine(), harness.localView(), &stats);
    probe.start();
    while (!stats.done && limit.elapsed() < 400000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const double p50 = percentile(stats.small, 0.5);
    const double reference = percentile(stats.reference, 0.5);
    std::printf("bridge_round_trip_p50 %.2f ms\n", p50);
    std::printf("bridge_round_trip_p99 %.2f ms\n", percentile(stats.small, 0.99));
    std::printf("bridge_round_trip_1mb_p50 %.2f ms\n", percentile(stats.big, 0.5));
    std::printf("bridge_round_trip_1mb_p99 %.2f ms\n", percentile(stats.big, 0.99));
    std::printf("bridge_round_trip_reference_script_p50 %.2f ms\n", reference);
    std::printf("bridge_round_trip_reference_script_p99 %.2f ms\n", percentile(stats.reference, 0.99));
    // The exchange polls every 50 ms: a message waits 25 ms on average
    // before it is even read, which the bare script channel does not.
    std::printf("bridge_round_trip_slower_than_reference %.1f x\n", reference > 0 ? p50 / reference : -1.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("KV_BENCH_UNDER_XVFB")) {
        qputenv("KV_BENCH_UNDER_XVFB", "1");
        // Escaping needs no display; print it before handing over, once.
        benchEscaping();
        qputenv("KV_BENCH_SKIP_ESCAPING", "1");
        std::fflush(stdout);
        char server[] = "-screen 0 1280x800x24";
        char a[] = "-a", s[] = "-s", xvfb[] = "xvfb-run";
        char* args[] = {xvfb, a, s, server, argv[0], nullptr};
        execvp("xvfb-run", args);
        std::printf("bridge_round_trip_no_display 1 error\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-no-session-bus");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());

    if (qEnvironmentVariableIsEmpty("KV_BENCH_SKIP_ESCAPING"))
        benchEscaping();
    QCoreApplication::setApplicationName("Kelvora");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    benchRoundTrip();
    std::fflush(stdout);
    return 0;
}

#include "bench_window.moc"
