// The model's construction, access and wiring: slots and threads, the
// command server, the settings that reach the cores, the index algorithms and
// the control lists.
#include "modeltestenvironment.h"

#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "virtualdevicessettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>

namespace {

// Counts every way a slot's agent reaches out: the adapter and searches.
class CountingDiscovery : public DeviceDiscovery
{
public:
    explicit CountingDiscovery(std::atomic<int>* reached) : m_reached(reached) {}
    AdapterState prepareAdapter() override
    {
        ++*m_reached;
        return NoAdapter;
    }
    void start() override { ++*m_reached; }
    void stop() override {}

private:
    std::atomic<int>* m_reached;
};

} // namespace

class TestKelvoraModel : public QObject
{
    Q_OBJECT

private slots:
    void deviceSlots_data()
    {
        QTest::addColumn<bool>("allowMultiple");
        QTest::addColumn<int>("multipleDevices");
        QTest::addColumn<int>("slotCount");
        QTest::newRow("one device allowed, 4 asked") << false << 4 << 1;
        QTest::newRow("several allowed, 0 in the file") << true << 0 << 1;
        QTest::newRow("several allowed, 2") << true << 2 << 2;
        QTest::newRow("several allowed, 9 in the file") << true << 9 << 4;
    }

    void deviceSlots()
    {
        QFETCH(bool, allowMultiple);
        QFETCH(int, multipleDevices);
        QFETCH(int, slotCount);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([&](KelvoraSettings& s) { s.setAllowMultipleDevices(allowMultiple); });
        // The setter keeps 1..4; a hand-edited file can hold anything.
        QFile file(env.settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray xml = file.readAll();
        file.close();
        QVERIFY(xml.contains("<MultipleDevices>1</MultipleDevices>"));
        xml.replace("<MultipleDevices>1</MultipleDevices>",
                    "<MultipleDevices>" + QByteArray::number(multipleDevices) + "</MultipleDevices>");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
        file.close();

        auto model = env.makeModel();
        QCOMPARE(KelvoraModel::instance(), model.get());
        QCOMPARE(model->slotCount(), slotCount);
        QCOMPARE(model->coreCount(), slotCount);
        QList<QThread*> threads;
        for (int i = 0; i < slotCount; ++i) {
            DudedeCore* core = model->core(i);
            QVERIFY(core);
            QCOMPARE(core->coreName, QStringLiteral("C%1").arg(i + 1));
            QCOMPARE(model->coreIndex(core), i);
            QVERIFY(model->workerThread(i) && model->workerThread(i)->isRunning());
            QCOMPARE(core->thread(), model->workerThread(i));
            QVERIFY(!threads.contains(model->workerThread(i)));
            threads.append(model->workerThread(i));
            QVERIFY(core->discoveryAgent);
            QCOMPARE(core->discoveryAgent->thread(), QThread::currentThread());
        }
        QVERIFY(!model->core(-1));
        QVERIFY(!model->core(slotCount));
        QCOMPARE(model->coreIndex(nullptr), -1);
        // Nothing happens for a slot that does not exist.
        model->startDeviceSearch(slotCount);
        model->startDeviceSearch(-1);

        model.reset();
        QVERIFY(!KelvoraModel::instance());
    }

    // Four cores and the command server on free ports answer "version" over
    // HTTP and through the page bridge.
    void fourCoresAndServer()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(4);
        });
        auto model = env.makeModel();
        QVERIFY(model->isComplete());
        QCOMPARE(model->coreCount(), 4);
        QStringList names;
        for (int i = 0; i < 4; ++i)
            names << model->core(i)->coreName;
        QCOMPARE(names, QStringList({"C1", "C2", "C3", "C4"}));

        KelvoraDataServer* server = model->server();
        QVERIFY(server);
        QCOMPARE(server->parent(), model.get());
        const int port = server->portHTTP();
        QVERIFY(port > 0);
        QVERIFY(server->portWebSocket() > 0);
        QCOMPARE(model->httpPort(), port);

        const QJsonObject answer = httpGetJson(port, QStringLiteral("/version"));
        QCOMPARE(answer.value("command").toString(), QStringLiteral("version"));
        QCOMPARE(answer.value("result").toBool(), true);
        QCOMPARE(answer.value("version").toString(), QStringLiteral("1.2.0"));
        QCOMPARE(answer.value("port").toInt(), port);
        // The page served from this port learns where the socket is.
        QCOMPARE(answer.value("wsPort").toInt(), server->portWebSocket());
        QVERIFY(!answer.value("locale").toString().isEmpty());

        const QJsonObject bridged =
            QJsonDocument::fromJson(model->processWebMessage(QStringLiteral("{\"command\":\"version\"}")).toUtf8())
                .object();
        QCOMPARE(bridged.value("version").toString(), QStringLiteral("1.2.0"));
    }

    // The settings that the cores need reach them at construction and on change,
    // each through its own kind of connection.
    // A port in use ends the construction before anything reaches outside:
    // no adapter switched on, no device search, no version check; the other
    // port is free again at once.
    void busyPortReachesNobody_data()
    {
        QTest::addColumn<bool>("httpBusy");
        QTest::newRow("HTTP port in use") << true;
        QTest::newRow("WebSocket port in use") << false;
    }

    void busyPortReachesNobody()
    {
        QFETCH(bool, httpBusy);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setStartDeviceSearchOnStartup(true);
            s.setCheckForNewVersion(true);
        });
        std::atomic<int> reached{0};
        KelvoraModel::setDiscoveryFactory([&reached] { return new CountingDiscovery(&reached); });
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::Any, 0));
        const int busy = other.serverPort();
        auto model = std::make_unique<KelvoraModel>(env.dataFolder(), httpBusy ? busy : 0, env.dataFolder() + "http/",
                                                    nullptr, httpBusy ? 0 : busy);
        QVERIFY(model->server()->errorString().contains(QString::number(busy)));
        QVERIFY(!model->isComplete());
        QVERIFY(!model->versionChecker());
        QTest::qWait(500);
        QCOMPARE(reached.load(), 0);
        QCOMPARE(env.cloud().requests().size(), 0);
        QCOMPARE(model->processWebMessage("version"), QString());
        model.reset();
    }

    void settingsReachTheCores()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(2);
            s.setLPF(35);
            s.setHPF(1);
            s.setBSF(60);
            s.setLPFOrder(6);
            s.setHPFOrder(3);
            s.setSpectrumWindowSizeSeconds(2);
            s.setUseFIR(true);
            s.setDeviceDebug(true);
            s.setForcedVersionCheck(false);
        });
        auto model = env.makeModel();
        KelvoraSettings* settings = model->settings();
        for (int i = 0; i < 2; ++i) {
            DudedeCore* core = model->core(i);
            QCOMPARE(core->getLPF(), 35.0f);
            QCOMPARE(core->getHPF(), 1.0f);
            QCOMPARE(core->getBSF(), 60.0f);
            QCOMPARE(core->getLPFOrder(), 6);
            QCOMPARE(core->getHPFOrder(), 3);
        }
        QVERIFY(DudedeCore::Use_FIR);
        // Mirrored at construction.
        QVERIFY(model->virtualDevicesSettings()->getIsEnabled());
        // "Do not show this message again" lasts one run: every start may ask.
        QVERIFY(settings->getForcedVersionCheck());
        KelvoraSettings stored;
        stored.reload();
        QVERIFY(stored.getForcedVersionCheck());

        // A started device gets the spectrum settings.
        QVERIFY(startGenerator(model->core(0)));
        QTRY_COMPARE(model->core(0)->getSpectrumWindowSeconds(), 2.0f);
        // Direct: applied before the setter returns.
        settings->setSpectrumWindowSizeSeconds(3);
        QCOMPARE(model->core(0)->getSpectrumWindowSeconds(), 3.0f);
        settings->setUseFIR(false);
        QVERIFY(!DudedeCore::Use_FIR);

        // Queued: the virtual devices follow DeviceDebug after the event loop ran.
        settings->setDeviceDebug(false);
        QVERIFY(model->virtualDevicesSettings()->getIsEnabled());
        QTRY_VERIFY(!model->virtualDevicesSettings()->getIsEnabled());

        // Filter settings reach the cores at slot 0's next search.
        settings->setLPF(30);
        QCOMPARE(model->core(0)->getLPF(), 35.0f);
        model->startDeviceSearch(0);
        QTRY_COMPARE(model->core(1)->getLPF(), 30.0f);
        QCOMPARE(model->core(0)->getLPF(), 30.0f);
    }

    void controlLists_data()
    {
        QTest::addColumn<QString>("algorithms");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QStringList>("colors");
        QTest::addColumn<QStringList>("coreAlgorithms");
        const QStringList builtIn = {"smr1", "beta1", "theta1", "attention", "smr"};
        QTest::newRow("none") << QString() << QStringList({"meditation", "concentration", "attention", "smr"})
                              << QStringList({"#3C0", "#C30", "#811fe3", "#d2810d"}) << builtIn;
        QTest::newRow("user rhythm, a bad line, a hidden formula")
            << QStringLiteral("{\"type\":\"Rhythm\",\"name\":\"alpha2\",\"color\":\"#123\",\"frequencyLow\":8,"
                              "\"frequencyHigh\":12,\"channels\":\"O1,O2\",\"mode\":\"max\"}\n"
                              "not an algorithm\n\n"
                              "  {\"type\":\"Math\",\"name\":\"quiet\",\"color\":\"#456\",\"func\":\"2*alpha2\","
                              "\"hidden\":true}  ")
            << QStringList({"meditation", "concentration", "alpha2", "attention", "smr"})
            << QStringList({"#3C0", "#C30", "#123", "#811fe3", "#d2810d"})
            << QStringList({"alpha2", "quiet", "smr1", "beta1", "theta1", "attention", "smr"});
        QTest::newRow("user attention first keeps its colour")
            << QStringLiteral("{\"type\":\"Math\",\"name\":\"attention\",\"color\":\"#000\",\"func\":\"1\"}")
            << QStringList({"meditation", "concentration", "attention", "smr"})
            << QStringList({"#3C0", "#C30", "#000", "#d2810d"})
            << QStringList({"attention", "smr1", "beta1", "theta1", "attention", "smr"});
    }

    void controlLists()
    {
        QFETCH(QString, algorithms);
        QFETCH(QStringList, controls);
        QFETCH(QStringList, colors);
        QFETCH(QStringList, coreAlgorithms);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(2);
        });
        auto model = env.makeModel();
        QSignalSpy changed(model.get(), &KelvoraModel::changedCustomAlgorithms);
        QSignalSpy controlTypes(model.get(), &KelvoraModel::changedControlTypes);

        // A change is applied from the event loop, not inside the setter.
        model->settings()->setCustomAlgorithms(algorithms);
        if (!algorithms.isEmpty()) {
            QCOMPARE(changed.count(), 0);
            QTRY_COMPARE(changed.count(), 1);
            QCOMPARE(controlTypes.count(), 1);
            QCOMPARE(changed.at(0).at(0).toStringList(), controls);
            QVERIFY(changed.at(0).at(1).toStringList().isEmpty());
        }
        QCOMPARE(model->proportionalControls(), controls);
        QVERIFY(model->discreteControls().isEmpty());
        QStringList actualColors;
        for (const QString& name : controls)
            actualColors << model->controlColors().value(name);
        QCOMPARE(actualColors, colors);
        QCOMPARE(model->controlColors().size(), controls.size());

        for (int i = 0; i < 2; ++i) {
            QStringList names;
            const QList<CustomBCIAlgorithm*> list = model->core(i)->getCustomAlgoritms();
            for (CustomBCIAlgorithm* a : list) {
                names << a->name();
                QCOMPARE(a->thread(), model->workerThread(i));
            }
            QCOMPARE(names, coreAlgorithms);
            // Each core has its own objects.
            QVERIFY(!model->core(1 - i)->getCustomAlgoritms().contains(list.first()));
        }
    }

    // The ratio indexes stay finite: a montage without the temporal channels
    // gives attention 0 although beta1 has a share.
    void ratioIndexWithoutItsChannels_data()
    {
        QTest::addColumn<QString>("channels");
        QTest::addColumn<bool>("hasTemporal");
        QTest::newRow("no T3, T4") << QStringLiteral("O1,Fp1,Fp2,O2") << false;
        QTest::newRow("all") << QStringLiteral("O1,T3,Fp1,Fp2,T4,O2") << true;
    }

    void ratioIndexWithoutItsChannels()
    {
        QFETCH(QString, channels);
        QFETCH(bool, hasTemporal);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([&](KelvoraSettings& s) {
            s.setDeviceDebug(true);
            s.setSpectrumWindowSizeSeconds(1);
            s.setSpectrumWindowOverlapSeconds(0.1);
            s.virtualDevicesSettings()->setGeneratorChannelNames(channels);
            s.virtualDevicesSettings()->setGeneratorSamplingRate(250);
            s.virtualDevicesSettings()->save();
        });
        auto model = env.makeModel();
        DudedeCore* core = model->core(0);
        QVERIFY(startGenerator(core));
        QTRY_VERIFY_WITH_TIMEOUT(core->getCustomValues().value("beta1") > 0.0, 30000);
        // The formulas run after the block's lock is released, so under load they may lag the
        // band values: wait until the ratio index has been evaluated, then a few windows more.
        QTRY_VERIFY_WITH_TIMEOUT(core->getCustomValues().contains("attention")
                                     && (!hasTemporal || core->getCustomValues().value("theta1") > 0.0),
                                 30000);
        QTest::qWait(500);
        const QMap<QString, double> values = core->getCustomValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY2(std::isfinite(it.value()), qPrintable(it.key()));
        QVERIFY(values.contains("attention"));
        QVERIFY(values.value("attention") >= 0.0 && values.value("attention") <= 100.0);
        if (hasTemporal) {
            QVERIFY(values.value("theta1") > 0.0);
        } else {
            QCOMPARE(values.value("theta1"), 0.0);
            QCOMPARE(values.value("attention"), 0.0);
            QCOMPARE(values.value("smr"), 0.0);
        }
    }

    void windowResources()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings();
        auto model = env.makeModel();
        QCOMPARE(model->splashImage(), QStringLiteral("qrc:/Kelvora/Images/splash-x2.png"));
        QCOMPARE(model->loaderImage(), QStringLiteral("qrc:/Kelvora/Images/loader.png"));
        QCOMPARE(model->noConnectionImage(), QStringLiteral("qrc:/Kelvora/Images/no-connection.png"));
        QCOMPARE(model->mainBgColor(), QStringLiteral("#FFF"));
        QCOMPARE(model->loadingTextColor(), QStringLiteral("#0CF"));
        QCOMPARE(model->dataFolder(), env.dataFolder());
        QCOMPARE(model->montagesFolder(), env.dataFolder() + "Montages/");
        QVERIFY(QFileInfo(env.dataFolder() + "Montages").isDir());
        QVERIFY(!model->screens().isEmpty());
        // Only web links are opened.
        QVERIFY(!model->openLink(QUrl("file:///etc/passwd")));
        QVERIFY(!model->openLink(QUrl("javascript:alert(1)")));
    }
};

QTEST_MAIN(TestKelvoraModel)
#include "tst_kelvoramodel.moc"
