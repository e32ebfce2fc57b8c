#include "modeltestenvironment.h"

#include "cloudaddress.h"
#include "dudedecore.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "settingsfilepath.h"
#include "versionchecker.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <future>

namespace {

// Each version check sees a clock 10 s later than the one before, so the
// checker's 5-second rule never swallows a test's check.
qint64 advancingClock()
{
    static qint64 now = 1'700'000'000;
    return now += 10;
}

} // namespace

ModelTestEnvironment::ModelTestEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("local"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("http"));
    settingsFilePath = settingsPath();

    m_cloud = std::make_unique<FakeCloudService>();
    if (!m_cloud->start())
        return;
    CloudAddress::setOverride(m_cloud->baseUrl());
    VersionChecker::setClock(&advancingClock);
    VersionChecker::setCheckUrl(QString());

    m_prompter = std::make_unique<ScriptedPrompter>();
    m_systemInfo = std::make_unique<WindowsSystemInfo>(m_probe, QString(), QString());
    m_systemInfo->cpuMark = 10000;
    m_systemInfo->gpuMark = 10000;
    m_systemInfo->cpuName = QStringLiteral("Test CPU");
    m_systemInfo->gpuName = QStringLiteral("Test GPU");
    KelvoraModel::setSystemInfo(m_systemInfo.get());
    KelvoraModel::setDiscoveryFactory([] { return new NoAdapterDiscovery; });
    DudedeCore::Use_FIR = false;
    m_valid = true;
}

ModelTestEnvironment::~ModelTestEnvironment()
{
    // A check still in flight would make the process-wide checker skip the
    // next environment's first check: let it end while this cloud answers.
    const QDeadlineTimer deadline(15000);
    while (!VersionChecker::Instance()->isReady() && !deadline.hasExpired())
        QTest::qWait(20);
    KelvoraModel::setSystemInfo(nullptr);
    KelvoraModel::setDiscoveryFactory(nullptr);
    CloudAddress::setOverride(QString());
    VersionChecker::setClock(nullptr);
    settingsFilePath.clear();
}

QString ModelTestEnvironment::dataFolder() const
{
    return m_dir.path() + QStringLiteral("/data/");
}

QString ModelTestEnvironment::settingsPath() const
{
    return m_dir.path() + QStringLiteral("/local/Settings.xml");
}

void ModelTestEnvironment::prepareSettings(const std::function<void(KelvoraSettings&)>& change)
{
    KelvoraSettings settings;
    settings.reload();
    settings.setStartDeviceSearchOnStartup(false);
    settings.setLastVersion(QStringLiteral("1.2.0"));
    if (change)
        change(settings);
    settings.save();
}

std::unique_ptr<KelvoraModel> ModelTestEnvironment::makeModel()
{
    return std::make_unique<KelvoraModel>(dataFolder(), 0, m_dir.path() + QStringLiteral("/http/"), nullptr, 0);
}

void TestDiscovery::find(const QString& name)
{
    emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(quint64(0x0A0B0C0D0E0F)), name, 0));
}

void ModelTestEnvironment::useTestDiscovery()
{
    KelvoraModel::setDiscoveryFactory([] { return new TestDiscovery; });
}

void runOnThreadOf(QObject* target, const std::function<void()>& f)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    QMetaObject::invokeMethod(target, [&f, &done] {
        f();
        done.set_value();
    }, Qt::QueuedConnection);
    finished.wait();
}

bool startGenerator(DudedeCore* core)
{
    bool started = false;
    runOnThreadOf(core, [core, &started] {
        core->startDeviceSearch();
        const QList<DeviceInfo> found = core->getFoundDevices();
        for (const DeviceInfo& info : found) {
            if (info.name == QLatin1String("GeneratorDevice"))
                started = core->startDevice(info, {}, -1);
        }
    });
    return started;
}

QJsonObject httpGetJson(int port, const QString& target)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(30000))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

QString edfCompleteness(const QString& path, int* recordsOut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + path;
    const QByteArray header = file.read(256);
    if (header.size() != 256)
        return QStringLiteral("short main header");
    auto field = [&header](int offset, int width) { return header.mid(offset, width).trimmed(); };
    bool ok = false;
    const int headerBytes = field(184, 8).toInt(&ok);
    if (!ok)
        return QStringLiteral("bad header size");
    const qint64 records = field(236, 8).toLongLong(&ok);
    if (!ok || records < 0)
        return QStringLiteral("record count not written: '%1'").arg(QString::fromLatin1(field(236, 8)));
    const int signalCount = field(252, 4).toInt(&ok);
    if (!ok || signalCount < 1 || headerBytes != 256 * (signalCount + 1))
        return QStringLiteral("bad signal count");
    const QByteArray signalHeader = file.read(256 * signalCount);
    qint64 samplesPerRecord = 0;
    for (int i = 0; i < signalCount; ++i) {
        const int n = signalHeader.mid(signalCount * 216 + i * 8, 8).trimmed().toInt(&ok);
        if (!ok || n < 1)
            return QStringLiteral("bad samples per record of signal %1").arg(i);
        samplesPerRecord += n;
    }
    const qint64 expected = headerBytes + records * samplesPerRecord * 2;
    if (file.size() != expected)
        return QStringLiteral("file holds %1 bytes, header promises %2 (%3 records)")
            .arg(file.size())
            .arg(expected)
            .arg(records);
    if (recordsOut)
        *recordsOut = int(records);
    return {};
}

QStringList eventLogTypes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList types;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() >= 2)
            types.append(QString::fromUtf8(fields.at(1)));
    }
    return types;
}
