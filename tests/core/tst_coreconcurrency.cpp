// Readers on the main thread against the block intake on the core's thread;
// meant to run under ThreadSanitizer too (scripts/tsan.sh).
#include "coretesthelpers.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestCoreConcurrency : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void grabsAcrossThreadsLoseNothing();
    void filterChangesRaceTheIntake();

private:
    void post(int n, int count);
    QThread* thread = nullptr;
    DudedeCore* core = nullptr;
    FakeDiscovery* discovery = nullptr;
    QPointer<ScriptedDevice> dev;
    QTemporaryDir* dir = nullptr;
    std::atomic<int> processed{0};
};

void TestCoreConcurrency::init()
{
    QStandardPaths::setTestModeEnabled(true);
    DudedeCore::Use_FIR = false;
    dir = new QTemporaryDir;
    discovery = new FakeDiscovery;
    thread = new QThread;
    core = new DudedeCore;
    core->discoveryAgent = discovery;
    core->setDataFolder(dir->path() + "/");
    core->setHeadsetFactory([this](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
        auto* d = new ScriptedDevice(info.name(), 4, 125.0f, parent);
        dev = d;
        return d;
    });
    core->moveToThread(thread);
    thread->start();
    runOn(core, [this] { core->startDeviceSearch(); });
    discovery->find("KV4 (TS01)");
    QTRY_COMPARE(core->getDeviceCount(), 1);
    const DeviceInfo info = core->getFoundDevices().first();
    bool ok = false;
    runOn(core, [&] { ok = core->startDevice(info, {}, -1); });
    QVERIFY(ok);
    QVERIFY(dev);
}

void TestCoreConcurrency::cleanup()
{
    runOn(core, [this] { core->shutdown(); });
    thread->quit();
    thread->wait();
    delete core;
    delete thread;
    delete discovery;
    delete dir;
}

void TestCoreConcurrency::post(int n, int count)
{
    // By name, so Qt copies the count into the event: ThreadSanitizer cannot see
    // Qt's hand-over of a lambda's captures and would report them.
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(dev, "pushCounting", Qt::QueuedConnection, Q_ARG(int, n));
}

void TestCoreConcurrency::grabsAcrossThreadsLoseNothing()
{
    core->setFilters(0, 0, 0, 0);
    core->setStorageTimeSeconds(3600);
    core->enableDataGrabMode(true);
    const int n = 7;
    const int blocks = 400;
    QList<float> got;
    for (int i = 0; i < blocks; i += 20) {
        post(n, 20);
        got += core->grabFilteredData().value(1);
        core->getFilteredData();
    }
    QTRY_COMPARE(core->getRawData().value(0).size(), n * blocks);
    got += core->grabFilteredData().value(1);
    QCOMPARE(got.size(), n * blocks);
    for (int k = 0; k < got.size(); ++k)
        QVERIFY2(got[k] == float(100000 + k), qPrintable(QString("sample %1 is %2").arg(k).arg(got[k])));
}

void TestCoreConcurrency::filterChangesRaceTheIntake()
{
    core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
    core->enableDataGrabMode(true);
    QVERIFY(core->startRecord("race", true));
    processed = 0;
    // Direct and calling nothing back: safe under the core's lock.
    connect(core, &DudedeCore::newDataByChannel, core, [this] { ++processed; }, Qt::DirectConnection);
    const int blocks = 300;
    post(5, blocks);
    for (int i = 0; i < 100; ++i) {
        core->setFilters(30.0f + float(i % 5), 1.0f, 50.0f, i % 2 ? 0.0f : 20.0f);
        core->setLPFOrder(2 + i % 3, true);
        core->getFilteredData();
        core->grabOriginalData();
        core->getSpectrumData();
        core->getLastSpectrum();
        core->getSignalQuality();
        core->getLastStandartRhythms();
        core->getLastMetaIndexResult(0);
        core->addAnnotation(QStringLiteral("mark %1").arg(i), -1, 0);
        core->addLogItem(i, "Step", QDateTime::currentDateTime());
        if (i % 25 == 0)
            core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
        QThread::yieldCurrentThread();
    }
    QTRY_COMPARE(processed.load(), blocks);
    const QStringList files = core->stopRecord();
    QCOMPARE(files.size(), 3);
    QCOMPARE(core->getCurrentMontageChannelNames().size(), 4);
}

QTEST_GUILESS_MAIN(TestCoreConcurrency)
#include "tst_coreconcurrency.moc"
