#include "kelvoraprocess.h"

#include "kelvorasettings.h"
#include "settingsfilepath.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

const QRegularExpression PortsLine(QStringLiteral("Kelvora listening: http=(\\d+) ws=(\\d+)"));

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

QString KelvoraProcess::program()
{
    return QStringLiteral(KV_KELVORA_BIN);
}

KelvoraProcess::KelvoraProcess(const QString& home, QObject* parent) : QObject(parent)
{
    if (home.isEmpty()) {
        m_ownHome = std::make_unique<QTemporaryDir>();
        m_home = m_ownHome->path();
    } else {
        m_home = home;
    }
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &KelvoraProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &KelvoraProcess::readOutput);
}

KelvoraProcess::~KelvoraProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(ExitTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString KelvoraProcess::localFolder() const
{
    return m_home + QStringLiteral("/.local/share/Kelvora/");
}

QString KelvoraProcess::dataFolder() const
{
    return m_home + QStringLiteral("/Documents/Kelvora/");
}

bool KelvoraProcess::writeSettings(const std::function<void(KelvoraSettings&)>& change)
{
    if (!QDir().mkpath(localFolder()))
        return false;
    const QString previous = settingsFilePath;
    settingsFilePath = localFolder() + QStringLiteral("Settings.xml");
    bool saved = false;
    {
        KelvoraSettings settings;
        settings.reload();
        settings.setStartDeviceSearchOnStartup(false);
        settings.setCheckForNewVersion(false);
        settings.setShowEquipmentWarning(false);
        settings.setLastVersion(QStringLiteral("1.2.0"));
        if (change)
            change(settings);
        saved = settings.save() && settings.virtualDevicesSettings()->save();
    }
    settingsFilePath = previous;
    return saved;
}

void KelvoraProcess::start(const QStringList& arguments, const QString& cloudUrl)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home);
    // Every folder of the run below its HOME.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_DOCUMENTS_DIR", "KELVORA_CLOUD_URL"})
        environment.remove(QString::fromLatin1(name));
    m_process.setProcessEnvironment(environment);

    QStringList all;
    if (!m_dialogs)
        all << QStringLiteral("--no-dialogs");
    const QString joined = arguments.join(QLatin1Char(' '));
    if (!joined.contains(QLatin1String("--http-port")))
        all << QStringLiteral("--http-port") << QStringLiteral("0");
    if (!joined.contains(QLatin1String("--ws-port")))
        all << QStringLiteral("--ws-port") << QStringLiteral("0");
    if (!cloudUrl.isEmpty())
        all << QStringLiteral("--cloud-url") << cloudUrl;
    all << arguments;
    m_stdout.clear();
    m_stderr.clear();
    m_httpPort = m_webSocketPort = 0;
    m_process.start(program(), all);
}

void KelvoraProcess::readOutput()
{
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
    if (m_httpPort == 0) {
        const QRegularExpressionMatch match = PortsLine.match(QString::fromUtf8(m_stdout));
        if (match.hasMatch()) {
            m_httpPort = match.captured(1).toInt();
            m_webSocketPort = match.captured(2).toInt();
        }
    }
}

bool KelvoraProcess::waitForPorts(int timeoutMs)
{
    waitUntil([this] { return m_httpPort > 0 || m_process.state() == QProcess::NotRunning; }, timeoutMs);
    readOutput();
    return m_httpPort > 0;
}

QString KelvoraProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_httpPort);
}

QJsonObject KelvoraProcess::call(const QString& command, const QList<QPair<QString, QString>>& arguments,
                                 int timeoutMs) const
{
    QByteArray target = baseUrl().toUtf8() + QUrl::toPercentEncoding(command);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        target += (i == 0 ? '?' : '&') + QUrl::toPercentEncoding(arguments.at(i).first) + '='
            + QUrl::toPercentEncoding(arguments.at(i).second);
    }
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(timeoutMs + 1000);
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

QString KelvoraProcess::startGenerator(int timeoutMs) const
{
    // A program that has just opened its ports may still be busy starting
    // (its web engine, on a loaded machine): asked again until it answers.
    QJsonObject search;
    waitUntil([this, &search] { return !(search = call(QStringLiteral("startsearch"))).isEmpty(); }, timeoutMs);
    if (search.value(QStringLiteral("result")) != true)
        return QStringLiteral("startsearch refused: ") + QJsonDocument(search).toJson(QJsonDocument::Compact);
    int index = -1;
    const bool found = waitUntil([this, &index] {
        const QJsonArray devices = call(QStringLiteral("listdevices")).value(QStringLiteral("devices")).toArray();
        for (int i = 0; i < devices.size(); ++i) {
            if (devices.at(i).toObject().value(QStringLiteral("name")) == QLatin1String("GeneratorDevice"))
                index = i;
        }
        return index >= 0;
    }, timeoutMs);
    if (!found)
        return QStringLiteral("the search found no generator");
    const QJsonObject started = call(QStringLiteral("startdevice"), {{QStringLiteral("id"), QString::number(index)}});
    if (started.value(QStringLiteral("result")) != true)
        return QStringLiteral("startdevice refused: ") + QJsonDocument(started).toJson(QJsonDocument::Compact);
    if (!waitUntil([this] { return call(QStringLiteral("currentdeviceinfo")).value(QStringLiteral("result")) == true; },
                   timeoutMs))
        return QStringLiteral("the generator did not start");
    return QString();
}

void KelvoraProcess::sendSignal(int number)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), number);
}

QList<qint64> KelvoraProcess::rendererProcesses() const
{
    QList<qint64> found;
    if (m_process.state() == QProcess::NotRunning)
        return found;
    // Parent of every process, then the descendants of ours.
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so read after the last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()].append(pid);
    }
    QList<qint64> pending = {m_process.processId()};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeFirst();
        for (const qint64 child : children.value(pid)) {
            pending.append(child);
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The engine rewrites its processes' titles: one line, blanks between the words.
            const QByteArray line = cmdline.readAll().replace('\0', ' ');
            if (line.contains("QtWebEngineProcess") && line.contains(" --type=renderer"))
                found.append(child);
        }
    }
    return found;
}

bool KelvoraProcess::waitForExit(int timeoutMs)
{
    waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    readOutput();
    return m_process.state() == QProcess::NotRunning;
}

QString KelvoraProcess::outputTail(int characters) const
{
    return QStringLiteral("--- stdout ---\n") + standardOutput().right(characters) + QStringLiteral("\n--- stderr ---\n")
        + standardError().right(characters);
}

QString findRecordingFile(const QString& folder, const QString& baseName, const QString& suffix)
{
    const QFileInfoList files = QDir(folder).entryInfoList({baseName + QStringLiteral("*.") + suffix}, QDir::Files,
                                                           QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

QString readWithMne(const QString& path, int* samples)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KV_SOURCE_DIR "/tools/mne_read_edf.py"), path});
    if (!python.waitForFinished(120000))
        return QStringLiteral("MNE did not finish");
    if (python.exitCode() == 3)
        return QStringLiteral("MNE is not installed (python3-mne)");
    if (python.exitCode() != 0)
        return QStringLiteral("MNE refused the file: ") + QString::fromUtf8(python.readAllStandardError());
    const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const int count = read.value(QStringLiteral("n_times")).toInt();
    if (read.value(QStringLiteral("ch_names")).toArray().isEmpty() || count <= 0)
        return QStringLiteral("MNE found no channels or samples");
    if (samples)
        *samples = count;
    return QString();
}
