// The model's services: favourite-device auto-start, threshold store,
// recording log items and the questions it asks through the prompter.
#include "modeltestenvironment.h"

#include "dudedecore.h"
#include "globalconsole.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "kelvoraversionchecker.h"
#include "languagecontext.h"
#include "virtualdevicessettings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(QList<int>)

namespace {

QList<int> timeouts(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& arguments : spy)
        list << arguments.at(0).toInt();
    return list;
}

DudedeDataResult rhythmResult(float medLow, float medTop, bool withConcentration)
{
    DudedeDataResult r;
    r.hasRhythms = true;
    r.hasMeditation = true;
    r.meditation.low = medLow;
    r.meditation.top = medTop;
    r.hasConcentration = withConcentration;
    r.concentration.low = medLow + 1;
    r.concentration.top = medTop + 1;
    return r;
}

} // namespace

// Takes the links the model would open instead of the desktop.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> links;
public slots:
    void open(const QUrl& url) { links << url; }
};

class TestModelServices : public QObject
{
    Q_OBJECT

    LinkCatcher m_links;

    static void favouriteSettings(KelvoraSettings& s)
    {
        s.setDeviceDebug(true);
        s.setFavoriteDevice(QStringLiteral("GeneratorDevice"));
        s.setStartDeviceSearchOnStartup(true);
        s.virtualDevicesSettings()->setGeneratorSamplingRate(250);
        s.virtualDevicesSettings()->save();
    }

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_links, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_links, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void init() { m_links.links.clear(); }

    // The start-up search finds the favourite; it starts after 4, 3, 2, 1, 0.
    void favouriteStartsAfterCountdown()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings(&favouriteSettings);
        auto model = env.makeModel();
        QSignalSpy countdown(model.get(), &KelvoraModel::favoriteDeviceTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(countdown.count() >= 6, 30000);
        QTRY_VERIFY(model->core(0)->isDeviceStarted());
        QTest::qWait(200);
        // The core reports the start, and again with the first data: -1 each time.
        const QList<int> seen = timeouts(countdown);
        QCOMPARE(seen.mid(0, 6), QList<int>({4, 3, 2, 1, 0, -1}));
        QVERIFY2(seen.mid(6).count(-1) == seen.size() - 6, qPrintable(QString::number(seen.size())));
        QCOMPARE(model->core(0)->getCurrentDevice().name, QStringLiteral("GeneratorDevice"));
        QVERIFY(GlobalConsole::currentText().contains(QStringLiteral("Starting deviceGeneratorDevice")));
        QCOMPARE(model->favoriteCountdown(), -1);
        QCOMPARE(model->foundDevices().size(), 1);

        // Once per run: a later search that finds it again does not start it.
        DudedeCore* core = model->core(0);
        runOnThreadOf(core, [core] { core->stopDevice(); });
        countdown.clear();
        model->startDeviceSearch(0);
        QTRY_COMPARE(model->foundDevices().size(), 1);
        QTest::qWait(1500);
        QVERIFY(timeouts(countdown).isEmpty() || timeouts(countdown) == QList<int>({-1}));
        QVERIFY(!model->core(0)->isDeviceStarted());
    }

    void favouriteCancelled()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings(&favouriteSettings);
        auto model = env.makeModel();
        QSignalSpy countdown(model.get(), &KelvoraModel::favoriteDeviceTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(countdown.count(), 1, 15000);
        model->manualCancelFavoriteDeviceAutoStart();
        QCOMPARE(timeouts(countdown), QList<int>({4, -1}));
        QTest::qWait(5500);
        QCOMPARE(timeouts(countdown), QList<int>({4, -1}));
        QVERIFY(!model->core(0)->isDeviceStarted());

        // The same name again changes nothing; a new name re-arms, and a found
        // device of that name starts counting at once.
        model->setFavoriteDevice(QStringLiteral("GeneratorDevice"));
        QCOMPARE(countdown.count(), 2);
        QSignalSpy favourite(model.get(), &KelvoraModel::favoriteDeviceChanged);
        model->setFavoriteDevice(QString());
        model->setFavoriteDevice(QStringLiteral("GeneratorDevice"));
        QCOMPARE(favourite.count(), 2);
        QCOMPARE(model->favoriteDevice(), QStringLiteral("GeneratorDevice"));
        // Each change cancels first (-1), then the found device counts down again.
        QCOMPARE(timeouts(countdown), QList<int>({4, -1, -1, -1}));
        QTRY_COMPARE(countdown.count(), 5);
        QCOMPARE(countdown.last().at(0).toInt(), 4);
        // Slot 0 starting another way ends the countdown.
        QVERIFY(startGenerator(model->core(0)));
        QTRY_COMPARE(countdown.last().at(0).toInt(), -1);
    }

    // Every 100th rhythm-carrying result of a slot stores that slot's thresholds.
    void thresholdsStoredEvery100Results()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(2);
        });
        auto model = env.makeModel();
        KelvoraSettings* settings = model->settings();
        DudedeCore* core = model->core(1);
        DudedeDataResult plain;
        plain.hasMeditation = true;
        plain.meditation.low = 55;
        for (int i = 0; i < 99; ++i) {
            emit core->newDudedeDataResult(rhythmResult(10, 20, false));
            emit core->newDudedeDataResult(plain);
        }
        QTest::qWait(200);
        QCOMPARE(settings->getMeditationLowThreshold2(), 0.0f);
        emit core->newDudedeDataResult(rhythmResult(12.5f, 61.25f, false));
        QTRY_COMPARE(settings->getMeditationLowThreshold2(), 12.5f);
        QCOMPARE(settings->getMeditationTopThreshold2(), 61.25f);
        QCOMPARE(settings->getConcentrationLowThreshold2(), 0.0f);
        QCOMPARE(settings->getMeditationLowThreshold1(), 0.0f);

        for (int i = 0; i < 99; ++i)
            emit core->newDudedeDataResult(rhythmResult(30, 40, true));
        QTest::qWait(200);
        QCOMPARE(settings->getMeditationLowThreshold2(), 12.5f);
        emit core->newDudedeDataResult(rhythmResult(31, 140, true));
        QTRY_COMPARE(settings->getMeditationLowThreshold2(), 31.0f);
        QCOMPARE(settings->getMeditationTopThreshold2(), 100.0f); // the setting's limit
        QCOMPARE(settings->getConcentrationLowThreshold2(), 32.0f);

        // Saved: a fresh read of the file has them.
        KelvoraSettings reread;
        reread.reload();
        QCOMPARE(reread.getMeditationLowThreshold2(), 31.0f);
        QCOMPARE(reread.getConcentrationLowThreshold2(), 32.0f);
    }

    // A new recording's event log begins with the analysis settings.
    void recordingLogHoldsSettings()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setDeviceDebug(true);
            s.setUserGuid(QStringLiteral("guid-7"));
            s.setMeditationChannels(QStringLiteral("O1"));
            s.virtualDevicesSettings()->setGeneratorSamplingRate(250);
            s.virtualDevicesSettings()->save();
        });
        auto model = env.makeModel();
        DudedeCore* core = model->core(0);
        QVERIFY(startGenerator(core));
        QSignalSpy started(core, &DudedeCore::recordStarted);
        bool recording = false;
        runOnThreadOf(core, [&] { recording = core->startRecord(QString(), true); });
        QVERIFY(recording);
        QTRY_COMPARE(started.count(), 1);
        QString log = started.at(0).at(0).toString();
        log.replace(QStringLiteral(".edf"), QStringLiteral(".log"));
        const QStringList expected = {"MeditationChannels",
                                      "MeditationTopThresholdHistory",
                                      "MeditationLowThresholdHistory",
                                      "MeditationSmoothing",
                                      "ConcentrationChannels",
                                      "ConcentrationTopThresholdHistory",
                                      "ConcentrationLowThresholdHistory",
                                      "ConcentrationSmoothing",
                                      "OS",
                                      "Version",
                                      "GUID"};
        QTRY_VERIFY(eventLogTypes(log).contains("GUID"));
        QStringList settingsItems;
        for (const QString& type : eventLogTypes(log))
            if (expected.contains(type))
                settingsItems << type;
        QCOMPARE(settingsItems, expected);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\tMeditationChannels\tO1\r\n"));
        QVERIFY(text.contains("\tVersion\t1.2.0\r\n"));
        QVERIFY(text.contains("\tGUID\tguid-7\r\n"));
        runOnThreadOf(core, [&] { core->stopRecord(); });
    }

    void newVersionQuestion_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("quits");
        QTest::newRow("declined") << 1 << false << false;
        QTest::newRow("declined, do not show again") << 1 << true << false;
        QTest::newRow("closed without a button") << -1 << false << false;
        QTest::newRow("accepted") << 0 << false << true;
        QTest::newRow("accepted, do not show again") << 0 << true << true;
    }

    void newVersionQuestion()
    {
        QFETCH(int, button);
        QFETCH(bool, tick);
        QFETCH(bool, quits);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        const QString link = QStringLiteral("https://downloads.example/kelvora-1.3.0.exe");
        env.cloud().setReply(FakeCloudService::AppVersionPath,
                             FakeCloudService::Reply::json({{"valid", true}, {"version", "1.3.0"}, {"link", link}}));
        env.prepareSettings();
        env.prompter().answer(button, tick);
        auto model = env.makeModel();
        QList<int> quit;
        model->setQuitHandler([&quit](int code) { quit << code; });
        QTRY_COMPARE_WITH_TIMEOUT(env.prompter().count(), 1, 15000);
        const Prompt prompt = env.prompter().lastPrompt();
        QCOMPARE(prompt.title, QStringLiteral("New version"));
        QCOMPARE(prompt.text, QStringLiteral("We recommend to upgrade to version 1.3.0\nCurrent version 1.2.0 is "
                                             "outdated.\n\nWould you like to upgrade now?"));
        QCOMPARE(prompt.checkBoxText, QStringLiteral("Do not show this message again"));
        QCOMPARE(prompt.checkBoxStyle, QStringLiteral("font-size: 12px; color: #666"));
        QCOMPARE(prompt.icon, QMessageBox::Question);
        QCOMPARE(model->settings()->getForcedVersionCheck(), !tick);
        QCOMPARE(quit, quits ? QList<int>({0}) : QList<int>());
        // The release link is not on the cloud's host: it is not opened.
        QVERIFY(m_links.links.isEmpty());

        // Asked again at the next answer, unless ticked or on its way out.
        const int requests = env.cloud().count(FakeCloudService::AppVersionPath);
        QMetaObject::invokeMethod(model->versionChecker(), "foundNewVersion",
                                  Q_ARG(VersionInfo, model->versionChecker()->lastVersion()));
        // Room for a question that must not come; one that must is waited for.
        QTest::qWait(100);
        const int asked = (tick || quits) ? 1 : 2;
        QTRY_COMPARE(env.prompter().count(), asked);

        // "Do not show this message again" lasts for the run: the next start
        // asks again.
        model.reset();
        auto next = env.makeModel();
        QVERIFY(next->settings()->getForcedVersionCheck());
        QSignalSpy answered(next->versionChecker(), &KelvoraVersionChecker::foundNewVersion);
        QTRY_VERIFY_WITH_TIMEOUT(env.cloud().count(FakeCloudService::AppVersionPath) > requests, 15000);
        QTRY_VERIFY(answered.count() > 0);
        QTRY_COMPARE(env.prompter().count(), asked + 1);
        QTest::qWait(100);
        QCOMPARE(env.prompter().count(), asked + 1);
    }

    void versionChecksFollowTheSetting()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) { s.setCheckForNewVersion(false); });
        auto model = env.makeModel();
        QTest::qWait(1000);
        QCOMPARE(env.cloud().count(FakeCloudService::AppVersionPath), 0);
        QSignalSpy answered(model->versionChecker(), &KelvoraVersionChecker::foundNewVersion);
        model->settings()->setCheckForNewVersion(true);
        QTRY_COMPARE_WITH_TIMEOUT(env.cloud().count(FakeCloudService::AppVersionPath), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 15000);
        model.reset();

        // Switched on at start: asked at once.
        env.prepareSettings([](KelvoraSettings& s) { s.setCheckForNewVersion(true); });
        model = env.makeModel();
        QTRY_COMPARE_WITH_TIMEOUT(env.cloud().count(FakeCloudService::AppVersionPath), 2, 15000);
    }

    void migration_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<float>("hpf");
        QTest::addColumn<int>("topHistory");
        QTest::addColumn<QString>("language"); // of the interface; empty: none loaded
        QTest::addColumn<QString>("question");
        const QString russian = QStringLiteral("Применить настройки, рекомендованные для версии 1.2.0?\n\n");
        QTest::newRow("recommended settings taken") << 0 << 2.0f << 100 << QString() << russian;
        QTest::newRow("kept") << 1 << 1.5f << 200 << QString() << russian;
        QTest::newRow("kept, English interface")
            << 1 << 1.5f << 200 << "en_US" << QStringLiteral("Apply the settings recommended for version 1.2.0?\n\n");
    }

    void migration()
    {
        QFETCH(int, button);
        QFETCH(float, hpf);
        QFETCH(int, topHistory);
        QFETCH(QString, language);
        QFETCH(QString, question);
        if (!language.isEmpty()) {
            LanguageContext::UseFilesInRootDir = false;
            QCOMPARE(LanguageContext::setLanguage(language), language);
        }
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setLastVersion(QStringLiteral("1.1.0"));
            s.setHPF(1.5f);
            s.setMeditationTopThresholdHistory(200);
            s.setConcentrationChannels(QStringLiteral("F3,F4"));
            s.setShowEquipmentWarning(false);
        });
        env.prompter().answer(button);
        auto model = env.makeModel();
        QCOMPARE(env.prompter().count(), 1);
        const Prompt prompt = env.prompter().lastPrompt();
        QVERIFY2(prompt.text.startsWith(question), qPrintable(prompt.text));
        QVERIFY2(prompt.text.contains(QStringLiteral(" = 1.5 -> 2\n")), qPrintable(prompt.text));
        QVERIFY2(prompt.text.contains(QStringLiteral(" = 200 -> 100\n")), qPrintable(prompt.text));
        QCOMPARE(prompt.text.count(QStringLiteral(" -> ")), 2);
        QCOMPARE(prompt.icon, QMessageBox::Information);

        KelvoraSettings* s = model->settings();
        QCOMPARE(s->getHPF(), hpf);
        QCOMPARE(s->getMeditationTopThresholdHistory(), topHistory);
        QCOMPARE(s->getConcentrationChannels(), QStringLiteral("F3,F4,Fp1,Fp2"));
        QCOMPARE(s->getLastVersion(), QStringLiteral("1.2.0"));
        QVERIFY(s->getShowEquipmentWarning());

        // Same version at the next start: no question.
        model.reset();
        model = env.makeModel();
        QCOMPARE(env.prompter().count(), 1);
    }

    void equipmentWarning_data()
    {
        QTest::addColumn<int>("cpuMark");
        QTest::addColumn<int>("gpuMark");
        QTest::addColumn<bool>("warns");
        QTest::addColumn<QString>("text");
        const QString tail = QStringLiteral("\nUser experience on this equipment can be compromised.\nWe suggest to "
                                            "upgrade your equipment or use another computer.\n\n");
        const QString cpu = QStringLiteral("The processor 'Test CPU' has benchmark index - 1999\nThe least recommended "
                                           "benchmark index for CPUs is 2000\n");
        const QString gpu = QStringLiteral("The graphics card 'Test GPU' has benchmark index - 919\nThe least "
                                           "recommended benchmark index for GPUs is 920\n");
        QTest::newRow("cpu 1999") << 1999 << 5000 << true << cpu + tail;
        QTest::newRow("gpu 919") << 5000 << 919 << true << gpu + tail;
        QTest::newRow("both low") << 1999 << 919 << true << cpu + "\n" + gpu + tail;
        QTest::newRow("exactly the limits") << 2000 << 920 << false << QString();
        QTest::newRow("no marks") << -1 << 0 << false << QString();
    }

    void equipmentWarning()
    {
        QFETCH(int, cpuMark);
        QFETCH(int, gpuMark);
        QFETCH(bool, warns);
        QFETCH(QString, text);
        for (bool tick : {false, true}) {
            ModelTestEnvironment env;
            QVERIFY(env.isValid());
            env.systemInfo().cpuMark = cpuMark;
            env.systemInfo().gpuMark = gpuMark;
            env.prepareSettings([](KelvoraSettings& s) { s.setShowEquipmentWarning(true); });
            env.prompter().answer(0, tick);
            auto model = env.makeModel();
            QCOMPARE(env.prompter().count(), warns ? 1 : 0);
            if (!warns)
                return;
            const Prompt prompt = env.prompter().lastPrompt();
            QCOMPARE(prompt.title, QStringLiteral("Equipment insufficient"));
            QCOMPARE(prompt.text, text);
            QCOMPARE(prompt.icon, QMessageBox::Warning);
            QCOMPARE(prompt.checkBoxStyle, QStringLiteral("font-size: 12px; color: #666"));
            QCOMPARE(model->settings()->getShowEquipmentWarning(), !tick);
            model.reset();
            model = env.makeModel();
            QCOMPARE(env.prompter().count(), tick ? 1 : 2);
        }
    }

    // While a question of the construction is on screen no command is answered.
    void noCommandDuringConstruction()
    {
        class Probe : public Prompter
        {
        public:
            QList<QString> bridged;
            QList<bool> complete;
            Prompter* previous = Prompter::install(this);
            ~Probe() override { Prompter::install(previous); }
            PromptAnswer ask(const Prompt&) override
            {
                KelvoraModel* model = KelvoraModel::instance();
                complete << (model && model->isComplete());
                bridged << (model ? model->processWebMessage(QStringLiteral("version")) : QStringLiteral("none"));
                // The box's own event loop runs meanwhile.
                QTest::qWait(200);
                return {};
            }
        };
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.systemInfo().cpuMark = 100;
        env.prepareSettings([](KelvoraSettings& s) { s.setShowEquipmentWarning(true); });
        Probe probe;
        auto model = env.makeModel();
        QCOMPARE(probe.complete, QList<bool>({false}));
        QCOMPARE(probe.bridged, QList<QString>({QString()}));
        QVERIFY(model->isComplete());
        QVERIFY(!model->processWebMessage(QStringLiteral("version")).isEmpty());
    }
};

QTEST_MAIN(TestModelServices)
#include "tst_modelservices.moc"
