// A core on its own thread, driven the way the application drives it.
#include "blockcollector.h"
#include "coretesthelpers.h"

#include "edfreader.h"
#include "virtualdevicessettings.h"

#include <edflib.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Forwards to runOn with the core as target; each call below that changes the core's state goes
// through it rather than calling the core straight from the test thread.
template <typename F>
void onCore(DudedeCore* core, F f)
{
    runOn(core, f);
}

} // namespace

class TestCoreEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    // Qt's test mode makes QStandardPaths return test locations, so the test cannot write into the
    // user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void generatorThroughTheWholeChain();
};

void TestCoreEndToEnd::generatorThroughTheWholeChain()
{
    QTemporaryDir dir;
    // The settings file lives in the temporary directory and is removed with it at the end of the
    // test.
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setSignalType(KvGenerator::Sine);
    settings.setGeneratorBaseFrequency(10.0f);
    settings.setGeneratorAmplitude(100.0f);
    settings.setGeneratorSamplingRate(250);
    settings.setGeneratorChannelNames("O1,O2");

    // Set before the core is built; with it false the chains get no FIR filters, as
    // tst_corefilters checks.
    DudedeCore::Use_FIR = false;
    QThread thread;
    auto* core = new DudedeCore;
    core->setDataFolder(dir.path() + "/data/");
    core->setVirtualDeviceSettings(&settings);
    // The core is moved before the thread starts, so its queued calls and signals run on that
    // thread from the first event on.
    core->moveToThread(&thread);
    thread.start();
    // The filtered blocks in the order the core produced them; those after
    // the start belong to the recording.
    BlockCollector collector;
    // The collector keeps every newDataByChannel block and notes where recordStarted fell, so
    // recordStartIndex later gives the produced sample that is the file's first.
    collector.attach(core, &DudedeCore::newDataByChannel, &DudedeCore::recordStarted);

    onCore(core, [core] { core->startDeviceSearch(); });
    // The enabled sine generator from the settings above is the only device expected.
    QCOMPARE(core->getDeviceCount(), 1);
    const DeviceInfo gen = core->getFoundDevices().first();
    bool started = false;
    onCore(core, [&] {
        started = core->startDevice(gen, {}, -1);
        // A 2 s window; the result is checked below through getLastSpectrum once it has filled.
        core->startSpectrumCalculation(2.0f, 0.5f, 10.0f);
    });
    QVERIFY(started);
    QCOMPARE(core->getCurrentMontageChannelNames(), (QStringList{"O1", "O2"}));

    // The spectrum of the 10 Hz sine peaks at 10 Hz.
    QTRY_VERIFY_WITH_TIMEOUT(!core->getLastSpectrum().value(0).isEmpty(), 10000);
    const QList<float> spectrum = core->getLastSpectrum().first();
    const QList<float> freqs = core->getCurrentSpectrumFrequencies();
    QCOMPARE(freqs.size(), spectrum.size());
    const qsizetype peak = std::max_element(spectrum.begin() + 1, spectrum.end()) - spectrum.begin();
    // One frequency step of tolerance lets the peak fall in the bin next to 10 Hz.
    QVERIFY2(std::abs(freqs[peak] - 10.0f) <= core->getSpectrumFrequencyStep(),
             qPrintable(QString("peak at %1 Hz").arg(freqs[peak])));

    bool recordingStarted = false;
    onCore(core, [&] { recordingStarted = core->startRecord("e2e", true); });
    QVERIFY(recordingStarted);
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 3.0f, 15000);
    QStringList files;
    onCore(core, [&] { files = core->stopRecord(); });
    // Shutdown runs on the core's thread; processEvents handles what is still queued, and the core
    // is deleted only after the thread has stopped.
    onCore(core, [core] { core->shutdown(); });
    QCoreApplication::processEvents();
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete core;

    // canonicalPath resolves links in the temporary path so it matches the paths stopRecord
    // returned.
    const QString base = QDir(dir.path()).canonicalPath() + "/data/e2e";
    // Only the first three files are checked, in this order: EDF data, event log, then the .kvd
    // file.
    QCOMPARE(files.mid(0, 3), (QStringList{base + ".edf", base + ".log", base + ".kvd"}));
    const qsizetype recordStart = collector.recordStartIndex();
    QVERIFY(recordStart >= 0);
    const QList<QList<float>> producedPerChannel = collector.perChannel();
    QCOMPARE(producedPerChannel.size(), 2);

    // Our reader: channels, rate and the values the core produced.
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.getChannelNames(), (QList<QString>{"O1", "O2"}));
    QCOMPARE(reader.samplingRate(), 250.0f);
    const unsigned samples = reader.lengthSamples();
    QVERIFY(samples >= 750);
    for (unsigned c = 0; c < 2; ++c) {
        const QList<double> values = reader.getChannelData(c, 0, samples);
        QCOMPARE(values.size(), qsizetype(samples));
        const QList<float>& produced = producedPerChannel[c];
        // File sample k must equal produced sample recordStart + k, so the produced list has to
        // reach past the file's end.
        QVERIFY(produced.size() >= recordStart + samples);
        for (unsigned k = 0; k < samples; ++k)
            QVERIFY2(std::abs(values[k] - produced[recordStart + k]) <= 1.0,
                     qPrintable(QString("channel %1 sample %2: %3 vs %4")
                                    .arg(c)
                                    .arg(k)
                                    .arg(values[k])
                                    .arg(produced[recordStart + k])));
    }

    // EDFlib reads the stored (negated) values of the same file.
    edf_hdr_struct hdr{};
    // EDFlib reads the same file on its own as a second check; 0 means it opened.
    QCOMPARE(edfopen_file_readonly(QFile::encodeName(base + ".edf").constData(), &hdr,
                                   EDFLIB_READ_ALL_ANNOTATIONS),
             0);
    QCOMPARE(hdr.edfsignals, 2);
    QCOMPARE(QString::fromLatin1(hdr.signalparam[0].label).trimmed(), QStringLiteral("O1"));
    // Each data record holds 250 samples per signal, the generator's rate.
    QCOMPARE(hdr.signalparam[1].smp_in_datarecord, 250);
    QCOMPARE(qint64(hdr.signalparam[0].smp_in_file), qint64(samples));
    QList<double> lib(samples);
    // Signal 1 is O2, compared below against produced channel 1.
    QCOMPARE(edfread_physical_samples(hdr.handle, 1, int(samples), lib.data()), int(samples));
    const QList<float>& produced = producedPerChannel[1];
    for (unsigned k = 0; k < samples; ++k)
        QVERIFY(std::abs(-lib[k] - produced[recordStart + k]) <= 1.0);
    edfclose_file(hdr.handle);

    // The event log starts with its header items.
    QFile log(base + ".log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList types;
    // The second tab-separated field of each non-empty line is its type; value(1) gives an empty
    // string for a line without a tab.
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            types.append(QString::fromUtf8(line).split(u'\t').value(1));
    QCOMPARE(types.mid(0, 10), (QStringList{"Device", "Date", "Timestamp", "Frequency", "Channels", "ChannelCount",
                                            "HPF", "LPF", "BSF", "BSF2"}));
    // The last line is the one stopRecord wrote.
    QCOMPARE(types.last(), QStringLiteral("StopRecord"));
}

QTEST_GUILESS_MAIN(TestCoreEndToEnd)
#include "tst_coreendtoend.moc"
