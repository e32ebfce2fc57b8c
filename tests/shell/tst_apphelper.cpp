/*
 * Tests AppHelper's version strings, file filters, process matching and counting, the startup
 * check for running instances, message boxes and small helpers. ScriptedProcessLister and
 * ScriptedPrompter objects are created before the AppHelper calls. The tests expect AppHelper to
 * see the images set on that lister and to send its dialogs to that prompter, which records them
 * and replays queued answers. The application name is set once, and expected results rely on it:
 * one image of that name is taken to be this process. The ProcProcessLister tests read a real or a
 * fake /proc tree instead.
 */
#include "apphelper.h"
#include "instancelock.h"
#include "procprocesslister.h"
#include "scriptedprocesslister.h"
#include "scriptedprompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestAppHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // findRunningApps and the startup check drop one image matching this name as the running
        // program, so the expected lists below depend on it.
        QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    }

    void appVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("shortForm");
        QTest::newRow("four parts") << "1.2.0.7" << "1.2.0" << "1.2";
        QTest::newRow("three parts") << "1.2.0" << "1.2.0" << "1.2";
        QTest::newRow("two parts") << "1.2" << "1.2" << "1.2";
        QTest::newRow("one part") << "1" << "1" << "1";
        // An empty version falls back to 1.2.0, which is then shortened as usual.
        QTest::newRow("unset") << "" << "1.2.0" << "1.2";
    }

    void appVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, full);
        QFETCH(QString, shortForm);
        // The version is global to the application, so it is restored for the rows that follow.
        const QString before = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(version);
        QCOMPARE(AppHelper::appVersion(true), full);
        QCOMPARE(AppHelper::appVersion(false), shortForm);
        QCoreApplication::setApplicationVersion(before);
    }

    void osIsLinuxOnEveryDistribution()
    {
        // Debian's product type is "debian", which names no platform; the
        // kernel decides.
#ifdef Q_OS_LINUX
        QCOMPARE(AppHelper::OS(), QStringLiteral("linux"));
#endif
        // Whatever the platform, the name is lowercase.
        QCOMPARE(AppHelper::OS(), AppHelper::OS().toLower());
    }

    void fileFilter_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("filter");
        // edf, *.bdf and .txt all become *.ext, joined by spaces in parentheses and ended with a
        // semicolon.
        QTest::newRow("three forms of a type") << "EDF files" << QStringList{"edf", "*.bdf", ".txt"}
                                               << "EDF files (*.edf *.bdf *.txt);";
        QTest::newRow("nothing") << "" << QStringList{} << "";
        // With no types only the title and its trailing space remain.
        QTest::newRow("title only") << "X" << QStringList{} << "X ";
        QTest::newRow("no title") << "" << QStringList{"edf"} << "(*.edf);";
        // *. and . leave no extension and are dropped.
        QTest::newRow("empty types dropped") << "T" << QStringList{"*.", ".", "kvd"} << "T (*.kvd);";
    }

    void fileFilter()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, types);
        QFETCH(QString, filter);
        QCOMPARE(AppHelper::getFileFilterString(title, types), filter);
    }

    void tasklistCsv_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("images");
        // Only the first quoted field of each line is used, and the two system rows at the top are
        // not in the result.
        QTest::newRow("typical") << QByteArray("\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
                                               "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n"
                                               "\"Kelvora.exe\",\"4242\",\"Console\",\"1\",\"120 000 K\"\r\n"
                                               "\"explorer.exe\",\"5120\",\"Console\",\"1\",\"90 000 K\"\r\n")
                                 << QStringList{"Kelvora.exe", "explorer.exe"};
        // Blank lines and the INFO line, which has no comma, are skipped; a line with just two
        // fields still gives its image.
        QTest::newRow("empty lines and no separator")
            << QByteArray("\r\n\r\nINFO: No tasks are running.\r\n\"a.exe\",\"1\"\r\n") << QStringList{"a.exe"};
        QTest::newRow("padded name trimmed") << QByteArray("\" b.exe \",\"1\"\r\n") << QStringList{"b.exe"};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
    }

    void tasklistCsv()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, images);
        QCOMPARE(ProcessLister::parseTasklistCsv(output), images);
    }

    void findRunningApps_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("running");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("found");
        const QStringList family{"Kelvora", "Sandrel", "KelvoraPro"};
        // Kelvora.exe is this program, so it is dropped and nothing else in the family runs.
        QTest::newRow("this program alone") << ".exe" << QStringList{"a.exe", "Kelvora.exe"} << family
                                            << QStringList{};
        // Matching ignores case; one of the two Kelvora images is taken as this process and the
        // other reported as it appears.
        QTest::newRow("second instance") << ".exe" << QStringList{"kelvora.exe", "b.exe", "KELVORA.exe"} << family
                                         << QStringList{"KELVORA.exe"};
        // A name may carry the suffix, a d before the suffix marks a debug image, and case is
        // ignored, so both toold.exe and TOOL.EXE match Tool.exe.
        QTest::newRow("debug build and case") << ".exe" << QStringList{"toold.exe", "x.exe", "TOOL.EXE"}
                                              << QStringList{"Tool.exe"} << QStringList{"toold.exe", "TOOL.EXE"};
        // Results follow the order of the running list, not of the names.
        QTest::newRow("siblings in list order") << ".exe"
                                                << QStringList{"KelvoraPro.exe", "Kelvora.exe", "Sandreld.exe"}
                                                << family << QStringList{"KelvoraPro.exe", "Sandreld.exe"};
        // A name must match the whole image: Kelvora2.exe and Sandrel.exe.bak are not instances.
        QTest::newRow("prefix is not a match") << ".exe" << QStringList{"Kelvora2.exe", "Sandrel.exe.bak"} << family
                                               << QStringList{};
        // With an empty suffix images are bare names; the second kelvora is the other instance.
        QTest::newRow("linux images") << "" << QStringList{"kelvora", "bash", "kelvora", "sandreld"} << family
                                      << QStringList{"kelvora", "sandreld"};
    }

    void findRunningApps()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, running);
        QFETCH(QStringList, names);
        QFETCH(QStringList, found);
        ScriptedProcessLister lister(suffix);
        lister.setImages(running);
        QCOMPARE(AppHelper::findRunningApps(names), found);
    }

    void countsIgnoreCase()
    {
        ScriptedProcessLister lister;
        lister.setImages({"Kelvora.exe", "kelvora.EXE", "x.exe"});
        // The full image name is compared ignoring case, so the name without .exe finds nothing.
        QVERIFY(AppHelper::isAppRunnning("KELVORA.exe"));
        QVERIFY(!AppHelper::isAppRunnning("Kelvora"));
        // Both Kelvora.exe and kelvora.EXE count.
        QCOMPARE(AppHelper::appsRunnning("kelvora.exe"), 2);
        QVERIFY(AppHelper::applicationIsRunning("X.EXE"));
    }

    void startupCheckWithNothingRunning()
    {
        ScriptedProcessLister lister;
        ScriptedPrompter prompter;
        lister.setImages({"Kelvora.exe", "explorer.exe"});
        // Only this program's own image runs, so the start is allowed after a single look.
        QVERIFY(!AppHelper::checkAndCloseIfAppsRunning({"Kelvora", "Sandrel"}, 20));
        QCOMPARE(lister.looks(), 1); // no further passes, no event handling
        // An empty name list never refuses and never shows a box.
        QVERIFY(!AppHelper::checkAndCloseIfAppsRunning({}, 20));
        QCOMPARE(prompter.count(), 0);
    }

    void startupCheckDecidesByTheLastPass_data()
    {
        QTest::addColumn<QStringList>("lastLook");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("text");
        QTest::newRow("sibling quit meanwhile") << QStringList{"Kelvora.exe"} << false << QString();
        // One of the two Kelvora images is this process, so the text lists one image with the
        // singular wording.
        QTest::newRow("second instance stays")
            << QStringList{"Kelvora.exe", "Kelvora.exe"} << true
            << QStringLiteral("Cannot start because this app is already running:\nKelvora.exe");
        // With two left the plural wording is used, images in running-list order.
        QTest::newRow("two stay") << QStringList{"Sandrel.exe", "Kelvora.exe", "Kelvora.exe"} << true
                                  << QStringLiteral("Cannot start because these apps are already running:\n"
                                                    "Sandrel.exe\nKelvora.exe");
    }

    void startupCheckDecidesByTheLastPass()
    {
        QFETCH(QStringList, lastLook);
        QFETCH(bool, refused);
        QFETCH(QString, text);
        ScriptedProcessLister lister;
        ScriptedPrompter prompter;
        constexpr int Repeats = 3;
        // Running at first; in between the sibling comes and goes; the last
        // look decides.
        lister.script = [&lastLook](int look) {
            if (look == Repeats)
                return lastLook;
            return look % 2 == 0 ? QStringList{"Sandrel.exe", "Kelvora.exe"} : QStringList{"Kelvora.exe"};
        };
        QCOMPARE(AppHelper::checkAndCloseIfAppsRunning({"Kelvora", "Sandrel"}, Repeats), refused);
        QCOMPARE(lister.looks(), 1 + Repeats);
        QCOMPARE(prompter.count(), refused ? 1 : 0);
        if (refused) {
            // The refusal box has no title, a warning icon and stays on top.
            const Prompt p = prompter.lastPrompt();
            QCOMPARE(p.text, text);
            QCOMPARE(p.title, QString());
            QCOMPARE(p.icon, QMessageBox::Warning);
            QVERIFY(p.stayOnTop);
        }
    }

    void startupCheckHandlesEventsBetweenPasses()
    {
        ScriptedProcessLister lister;
        ScriptedPrompter prompter;
        bool siblingQuit = false;
        lister.script = [&siblingQuit](int) {
            return siblingQuit ? QStringList{} : QStringList{"Sandrel.exe"};
        };
        // Only the event handling between the passes can deliver this.
        QTimer::singleShot(0, this, [&siblingQuit] { siblingQuit = true; });
        // With one repeat, look 0 sees Sandrel, events run and the timer sets the flag, and look 1
        // finds nothing, so the start goes on.
        QVERIFY(!AppHelper::checkAndCloseIfAppsRunning({"Sandrel"}, 1));
        QVERIFY(siblingQuit);
        QCOMPARE(prompter.count(), 0);
    }

    void lockFileFindsASecondInstance()
    {
        QTemporaryDir dir;
        ScriptedProcessLister lister("");
        ScriptedPrompter prompter;
        lister.setImages({"kelvora"}); // the scan sees only one instance
        const QString path = dir.filePath("local/Kelvora.lock");

        // The folder must exist before tryLock creates the lock file in it.
        QLockFile first(path);
        QDir().mkpath(dir.filePath("local"));
        QVERIFY(first.tryLock(0));
        InstanceLock second(path);
        // Given a lock, a lock held elsewhere refuses the start although the scan shows no other
        // instance.
        QVERIFY(AppHelper::checkAndCloseIfAppsRunning({"Kelvora"}, 2, &second));
        QCOMPARE(prompter.lastPrompt().text,
                 QStringLiteral("Cannot start because this app is already running:\nKelvora"));
        // A refused check leaves the second lock not held.
        QVERIFY(!second.isHeld());

        // The first instance ends while the second waits: it may start.
        QTimer::singleShot(0, this, [&first] { first.unlock(); });
        // The lock freed during the waiting passes is taken by the second instance, and no new box
        // is shown.
        QVERIFY(!AppHelper::checkAndCloseIfAppsRunning({"Kelvora"}, 2, &second));
        QVERIFY(second.isHeld());
        QCOMPARE(prompter.count(), 1);

        // A third one is refused by the lock the second now holds.
        InstanceLock third(path);
        QVERIFY(!third.tryAcquire());
        second.release();
        QVERIFY(third.tryAcquire());
    }

    void lockOfACrashedInstanceIsTakenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Kelvora.lock");
        // What QLockFile writes: pid, application name, host name. This pid
        // does not run.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("2147483646\nKelvora\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        stale.close();
        // The pid does not run and the host is this one, so the lock counts as stale and is taken
        // over.
        InstanceLock lock(path);
        QVERIFY(lock.tryAcquire());
    }

    void checkNumberOfApps()
    {
        ScriptedProcessLister lister;
        ScriptedPrompter prompter;
        lister.setImages({"Kelvora.exe", "other.exe"});
        // One Kelvora image is this instance, so no warning.
        QVERIFY(!AppHelper::checkNumberOfApps("Kelvora"));
        lister.setImages({"Kelvora.exe", "KELVORA.EXE"});
        // Two images, ignoring case, mean a second copy: a warning box is shown and true returned.
        QVERIFY(AppHelper::checkNumberOfApps("Kelvora"));
        QCOMPARE(prompter.lastPrompt().text, QStringLiteral("Kelvora.exe уже запущено."));
        QCOMPARE(prompter.lastPrompt().icon, QMessageBox::Warning);
    }

    void closeAppEndsByImageName()
    {
        ScriptedProcessLister lister;
        lister.setImages({"tool.exe", "Tool.exe", "other.exe"});
        // closeApp is asked once with the name as given, yet both tool.exe and Tool.exe disappear,
        // so every image matching it regardless of case ends.
        AppHelper::closeApp("TOOL.exe");
        QCOMPARE(lister.killed(), QStringList{"TOOL.exe"});
        QCOMPARE(AppHelper::getRunningApps(), QStringList{"other.exe"});
    }

    void dialogButtons_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("withCancel");
        QTest::addColumn<bool>("withCheckBox");
        // confirmDialog is true only for the first button; confirmDialogWithCancel gives 1, 0 or
        // -1 for the first, the second, and the third button or Escape; the check-box dialog is
        // true only for the first button.
        QTest::newRow("first button") << 0 << true << 1 << true;
        QTest::newRow("second button") << 1 << false << 0 << false;
        QTest::newRow("third button") << 2 << false << -1 << false;
        QTest::newRow("closed by Escape") << -1 << false << -1 << false;
    }

    void dialogButtons()
    {
        QFETCH(int, pressed);
        QFETCH(bool, confirm);
        QFETCH(int, withCancel);
        QFETCH(bool, withCheckBox);
        ScriptedPrompter prompter;
        // One queued answer for each of the four dialogs below.
        prompter.answer(pressed);
        prompter.answer(pressed);
        prompter.answer(pressed);
        prompter.answer(pressed);
        QCOMPARE(AppHelper::confirmDialog("t", "x", QMessageBox::Question, {}), confirm);
        QCOMPARE(AppHelper::confirmDialogWithCancel("t", "x", QMessageBox::Question, {}), withCancel);
        bool state = false;
        QCOMPARE(AppHelper::confirmDialogWithCheckBox("t", "x", "c", &state), withCheckBox);
        // A box with one button: every way of closing it presses it.
        QVERIFY(AppHelper::infoDialogWithCheckBox("t", "x", "c", &state));
    }

    void dialogTextsAndRoles()
    {
        ScriptedPrompter prompter;
        AppHelper::confirmDialog("Title", "Text", QMessageBox::Information, {"Go"});
        AppHelper::confirmDialogWithCancel("Title", "Text", QMessageBox::Question, {});
        AppHelper::warningMessage("Text first", "Title second", QMessageBox::Critical);
        const QList<Prompt> p = prompter.prompts();
        QCOMPARE(p.size(), 3);
        QCOMPARE(p[0].title, QStringLiteral("Title"));
        QCOMPARE(p[0].text, QStringLiteral("Text"));
        QCOMPARE(p[0].icon, QMessageBox::Information);
        QVERIFY(p[0].stayOnTop);
        // Missing button texts get defaults, and each button keeps its role.
        QCOMPARE(p[0].buttons.size(), 2);
        QCOMPARE(p[0].buttons[0].text, QStringLiteral("Go")); // given text
        QCOMPARE(p[0].buttons[0].role, QMessageBox::YesRole);
        QCOMPARE(p[0].buttons[1].text, QStringLiteral("No")); // default for the missing item
        QCOMPARE(p[0].buttons[1].role, QMessageBox::NoRole);
        // The cancel dialog has three buttons, the last with the reject role.
        QCOMPARE(p[1].buttons.size(), 3);
        QCOMPARE(p[1].buttons[0].text, QStringLiteral("Ok"));
        QCOMPARE(p[1].buttons[2].text, QStringLiteral("Cancel"));
        QCOMPARE(p[1].buttons[2].role, QMessageBox::RejectRole);
        QCOMPARE(p[2].text, QStringLiteral("Text first"));
        QCOMPARE(p[2].title, QStringLiteral("Title second"));
        // warningMessage takes text before title and adds no buttons of its own.
        QVERIFY(p[2].buttons.isEmpty());
    }

    void checkBoxStateReachesTheCaller()
    {
        ScriptedPrompter prompter;
        bool state = false;
        prompter.answer(1, true); // ticked, then declined
        QVERIFY(!AppHelper::confirmDialogWithCheckBox("t", "x", "Do not ask", &state, "color: red",
                                                      QMessageBox::Question, nullptr));
        // The check-box state is written back even when the answer is No.
        QVERIFY(state);
        QCOMPARE(prompter.lastPrompt().checkBoxText, QStringLiteral("Do not ask"));
        QCOMPARE(prompter.lastPrompt().checkBoxStyle, QStringLiteral("color: red"));
        // This call, with its explicit trailing arguments, makes a box that is not kept on top.
        QVERIFY(!prompter.lastPrompt().stayOnTop);

        // The box starts in the caller's state.
        prompter.answer(0);
        QVERIFY(AppHelper::confirmDialogWithCheckBox("t", "x", "Do not ask", &state));
        QVERIFY(prompter.lastPrompt().checkBoxChecked);
        QVERIFY(state);

        // Without a check-box text there is no check box, and the state
        // stays.
        prompter.answer(0, false);
        QVERIFY(AppHelper::infoDialogWithCheckBox("t", "x", QString(), &state));
        QVERIFY(prompter.lastPrompt().checkBoxText.isEmpty());
        QVERIFY(state);
        // A null state pointer is accepted.
        QVERIFY(AppHelper::infoDialogWithCheckBox("t", "x", "c", nullptr));
    }

    void findInResources()
    {
        // A resource whose path ends with the given text is returned as a qrc: URL.
        QCOMPARE(AppHelper::findInResources("_ru_RU.qm"), QStringLiteral("qrc:/translations/KelvoraPro_ru_RU.qm"));
        QCOMPARE(AppHelper::findInResources("_RU.QM"), QString()); // case matters
        // No match gives a null string, not just an empty one.
        QVERIFY(AppHelper::findInResources("no-such-window.qml").isNull());
    }

    void procListsThisProcess()
    {
        ProcProcessLister lister;
        const qint64 own = QCoreApplication::applicationPid();
        bool seen = false;
        qint64 previous = 0;
        for (const RunningProcess& p : lister.processes()) {
            // Strictly rising pids show the list is sorted and has no duplicates.
            QVERIFY(p.pid > previous);
            previous = p.pid;
            if (p.pid == own) {
                seen = true;
                QCOMPARE(p.imageName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
            }
        }
        QVERIFY(seen);
        // Images read from /proc carry no suffix.
        QCOMPARE(lister.imageSuffix(), QString());
    }

    void procReadsExeThenComm()
    {
        QTemporaryDir root;
        // self is not numeric and must be skipped.
        QDir(root.path()).mkpath("123");
        QDir(root.path()).mkpath("45");
        QDir(root.path()).mkpath("self");
        QFile comm(root.filePath("123/comm"));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write("other-user-app\n");
        comm.close();
        // A dangling link is enough: the lister reads the link's target, takes its file name and
        // drops the trailing (deleted) marker.
        QVERIFY(QFile::link("/opt/kelvora/kelvora (deleted)", root.filePath("45/exe")));
        QCOMPARE(ProcProcessLister(root.path()).processes().size(), 2);
        const QList<RunningProcess> list = ProcProcessLister(root.path()).processes();
        // Pids sort as numbers, so 45 comes before 123 although "123" sorts first as text.
        QCOMPARE(list[0].pid, 45);
        QCOMPARE(list[0].imageName, QStringLiteral("kelvora"));
        QCOMPARE(list[1].imageName, QStringLiteral("other-user-app"));
    }

    void procKillEndsOnlyThatImage()
    {
        // A copy of sleep under a name no other process has.
        QTemporaryDir dir;
        // The pid in the name keeps it unique, so only this copy can be matched and killed.
        const QString name = QStringLiteral("kvsleep%1").arg(QCoreApplication::applicationPid());
        const QString program = dir.filePath(name);
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        QProcess sleeper;
        sleeper.start(program, {"60"});
        QVERIFY(sleeper.waitForStarted());
        ProcProcessLister lister;
        // setProcessLister swaps in the /proc lister and returns the previous one, restored below.
        ProcessLister* previous = AppHelper::setProcessLister(&lister);
        // Polls because the new process may not be listed at once.
        QTRY_VERIFY_WITH_TIMEOUT(AppHelper::isAppRunnning(name), 10000);
        AppHelper::closeApp(name);
        QVERIFY(sleeper.waitForFinished(10000));
        AppHelper::setProcessLister(previous);
        // Ended by a signal, which QProcess reports as a crash exit, not by sleep running out.
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
    }

    void clearList()
    {
        QList<QObject*> list{new QObject, nullptr, new QObject};
        QPointer<QObject> first = list.first();
        // Null entries are skipped; every other object is deleted and the list emptied, as the
        // QPointer going null shows.
        AppHelper::clearList(list);
        QVERIFY(list.isEmpty());
        QVERIFY(first.isNull());
    }
};

QTEST_MAIN(TestAppHelper)
#include "tst_apphelper.moc"
