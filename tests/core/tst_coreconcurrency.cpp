// Readers on the main thread against the block intake on the core's thread;
// meant to run under ThreadSanitizer too (scripts/tsan.sh).
#include "coretesthelpers.h"

#include "generatorvirtualdevice.h"
#include "virtualdevicessettings.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>

class TestCoreConcurrency : public QObject, ThreadedCoreFixture
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void grabsAcrossThreadsLoseNothing();
    void filterChangesRaceTheIntake();
    void lastValuesReadWhileTheCoreRefillsThem();
    void virtualSettingsWrittenWhileTheCoreSearches();

private:
    std::atomic<int> processed{0};
};

void TestCoreConcurrency::init()
{
    startThreadedCore();
}

void TestCoreConcurrency::cleanup()
{
    stopThreadedCore();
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
        postCounting(n, 20);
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
    postCounting(5, blocks);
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

// The last spectrum and rhythms are handed out as shared copies and refilled
// in place on the core's thread once no copy is left: the reader's last look
// at its copy comes before the next refill (under ThreadSanitizer, a refill
// ordered only by a relaxed look at the reference count is reported here).
void TestCoreConcurrency::lastValuesReadWhileTheCoreRefillsThem()
{
    core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
    processed = 0;
    // Direct and calling nothing back: safe under the core's lock. Connected
    // on the core's thread, which runs it.
    runOn(core, [this] {
        connect(core, &DudedeCore::newDataByChannel, core, [this] { ++processed; }, Qt::DirectConnection);
    });
    const int blocks = 300;
    postCounting(5, blocks);
    // Every value read here, on this thread, while the core goes on.
    int spectra = 0;
    int odd = 0;
    const auto look = [&] {
        const QList<QList<float>> spectrum = core->getLastSpectrum();
        const QList<StandartRhythmSample> rhythms = core->getLastStandartRhythms();
        for (const QList<float>& channel : spectrum) {
            spectra += channel.isEmpty() ? 0 : 1;
            for (float bin : channel)
                odd += std::isfinite(bin) && bin >= 0.0f ? 0 : 1;
        }
        for (const StandartRhythmSample& r : rhythms)
            odd += std::isfinite(r.alpha) && std::isfinite(r.power) ? 0 : 1;
    };
    while (processed.load() < blocks) {
        look();
        QThread::yieldCurrentThread();
    }
    look();
    QVERIFY(spectra > 0);
    QCOMPARE(odd, 0);
}

// The virtual devices' settings belong to the main thread, where a client's
// "setsettings" writes them; the core's thread searches and starts the
// generator meanwhile (under ThreadSanitizer: without a race).
void TestCoreConcurrency::virtualSettingsWrittenWhileTheCoreSearches()
{
    VirtualDevicesSettings settings(dir->filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("O1,O2");
    settings.setEDFPath("none.edf");
    core->setVirtualDeviceSettings(&settings);

    std::atomic<bool> done {false};
    ThreadHandOver::post(core, [this, &done] {
        for (int round = 0; round < 40; ++round) {
            core->startDeviceSearch();
            const QList<DeviceInfo> found = core->getFoundDevices();
            for (const DeviceInfo& d : found)
                if (d.name == GeneratorVirtualDevice::deviceName)
                    core->startDevice(d, {}, -1);
        }
        done.store(true, std::memory_order_release);
    });
    const QStringList names[2] = {{"O1", "O2"}, {"Fp1", "Fp2", "T3", "T4", "C3"}};
    int write = 0;
    while (!done.load(std::memory_order_acquire)) {
        const int set = ++write % 2;
        settings.setGeneratorChannelNames(names[set].join(u','));
        settings.setGeneratorSamplingRate(set ? 250 : 125);
        settings.setSignalType(set ? KvGenerator::Sine : KvGenerator::Random);
        settings.setEDFPath(set ? QStringLiteral("a-rather-long-name-of-a-recording-%1.edf").arg(write)
                                : QStringLiteral("b.edf"));
    }
    QVERIFY(write > 0);

    // Once written, the next search offers the generator as the settings say.
    settings.setGeneratorChannelNames("Fz,Cz,Pz");
    settings.setGeneratorSamplingRate(200);
    runOn(core, [this] { core->startDeviceSearch(); });
    const QList<DeviceInfo> found = core->getFoundDevices();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().channels, (QList<QString>{"Fz", "Cz", "Pz"}));
    QCOMPARE(found.first().channelModes.value(3), 200.0f);
}

QTEST_GUILESS_MAIN(TestCoreConcurrency)
#include "tst_coreconcurrency.moc"
