/*
 * Exercises the GlobalConsole singleton: timestamped lines kept newest first, per-type disabling,
 * the FullOptimization switch, running averages, named statuses, the ovDebug stream writer and the
 * per-type line cap under four concurrent writers. Before every test, init empties the stored text
 * and turns FullOptimization off, so no test sees another's lines. Results are read back through
 * currentText, whose entry layout the lines helper undoes, and through the newEntry,
 * newAverageName, newStatusName and statusCleared signals caught with QSignalSpy.
 */
#include "globalconsole.h"
#include "globalconsolewriter.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

namespace {
void quietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// The lines of one console text, newest first, without their CR LF.
QStringList lines(const QString& text)
{
    QStringList out;
    // Entries after the first are joined by CR LF then LF. Splitting "a\r\n\nb\r\n" on CR LF gives
    // "a" and "\nb", and the leading LF of each later piece is stripped below.
    for (QString l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (l.startsWith(QLatin1Char('\n')))
            l.remove(0, 1);
        if (!l.isEmpty())
            out << l;
    }
    return out;
}
} // namespace

class TestGlobalConsole : public QObject
{
    Q_OBJECT

    const QDateTime at090503 = QDateTime(QDate(2024, 5, 1), QTime(9, 5, 3, 7));

private slots:
    void init()
    {
        // Runs before every test so each starts from an empty text. FullOptimization is a static
        // switch and would otherwise carry over from fullOptimizationRecordsNothing.
        GlobalConsole::Instance()->freeData();
        GlobalConsole::FullOptimization = false;
    }

    void createdFromAWorkerItLivesOnTheMainThread()
    {
        GlobalConsole* made = nullptr;
        // The lambda calls Instance from a second thread. The checks below require it to be the
        // same object the main thread gets, with the application thread's affinity, so queued
        // calls are delivered by the main event loop.
        QThread* worker = QThread::create([&made] { made = GlobalConsole::Instance(); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QCOMPARE(made, GlobalConsole::Instance());
        QCOMPARE(made->thread(), QCoreApplication::instance()->thread());
        // A queued write still arrives after the creating thread is gone.
        QVERIFY(QMetaObject::invokeMethod(made, "_writeLine", Qt::QueuedConnection, Q_ARG(QString, "queued"),
                                          Q_ARG(QDateTime, at090503)));
        // QTRY_COMPARE spins the event loop until the queued _writeLine has run or its timeout
        // passes.
        QTRY_COMPARE(GlobalConsole::currentText(), QStringLiteral("09:05:03.007 queued\r\n"));
    }

    void lineFormat()
    {
        // newEntry carries the formatted line without its CR LF.
        QSignalSpy spy(GlobalConsole::Instance(), &GlobalConsole::newEntry);
        GlobalConsole::writeLine("x", at090503);
        // Layout is hh:mm:ss.zzz, a space, the text, then CR LF; the date part of the time is not
        // shown.
        QCOMPARE(GlobalConsole::currentText(), QStringLiteral("09:05:03.007 x\r\n"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("09:05:03.007 x"));

        // Cleared again so the typed line is the only one; the type goes between the time and the
        // text.
        GlobalConsole::Instance()->freeData();
        GlobalConsole::writeItem("x", "BLE", at090503);
        QCOMPARE(GlobalConsole::currentText(), QStringLiteral("09:05:03.007 BLE x\r\n"));
    }

    void newestFirstPerType()
    {
        GlobalConsole::writeLine("first", at090503);
        GlobalConsole::writeLine("second", at090503.addMSecs(1));
        // Newer entries come first, with CR LF LF between entries and CR LF after the last.
        QCOMPARE(GlobalConsole::currentText(),
                 QStringLiteral("09:05:03.008 second\r\n\n09:05:03.007 first\r\n"));
    }

    void disabledTypes()
    {
        // Disabling "ble" also drops items written as "BLE", so matching a disabled type ignores
        // case.
        GlobalConsole::disableType("ble", true);
        GlobalConsole::writeItem("dropped", "BLE", at090503);
        GlobalConsole::writeLine("untyped kept", at090503);
        // Re-enabling under another spelling does not lift the block, as the next write shows; the
        // spelling used to disable it does.
        GlobalConsole::disableType("BLE", false);
        GlobalConsole::writeItem("still dropped", "BLE", at090503);
        GlobalConsole::disableType("ble", false);
        GlobalConsole::writeItem("back", "BLE", at090503);
        const QString text = GlobalConsole::currentText();
        // "dropped" also matches "still dropped", so this one check covers both blocked writes.
        QVERIFY(!text.contains("dropped"));
        QVERIFY(text.contains("untyped kept"));
        QVERIFY(text.contains("09:05:03.007 BLE back"));
    }

    void fullOptimizationRecordsNothing()
    {
        GlobalConsole::setStatus("CPU", "x");
        // While set, lines, new statuses and averages are not recorded and countAverage returns 0,
        // yet getStatus still reads what was stored before.
        GlobalConsole::FullOptimization = true;
        GlobalConsole::writeLine("nothing", at090503);
        GlobalConsole::setStatus("GPU", "y");
        QCOMPARE(GlobalConsole::countAverage("a", 5, 3), 0.0);
        QCOMPARE(GlobalConsole::getStatus("CPU"), QStringLiteral("x"));
        GlobalConsole::FullOptimization = false;
        // Checked after switching it off, which shows nothing was stored while it was on rather
        // than merely hidden.
        QCOMPARE(GlobalConsole::currentText(), QString());
        QCOMPARE(GlobalConsole::getStatusNames(), QList<QString>{"CPU"});
    }

    void averages()
    {
        QSignalSpy newName(GlobalConsole::Instance(), &GlobalConsole::newAverageName);
        // The expected values follow new = old + (value - old) / k, with k taking 1, 2, 3 for the
        // second, third and fourth values, then held at the window of 3: 30 + (50 - 30) / 3 = 110
        // / 3.
        QCOMPARE(GlobalConsole::countAverage("r", 10, 3), 10.0);
        QCOMPARE(GlobalConsole::countAverage("r", 20, 3), 20.0);
        QCOMPARE(GlobalConsole::countAverage("r", 30, 3), 25.0);
        QCOMPARE(GlobalConsole::countAverage("r", 40, 3), 30.0);
        QVERIFY(qFuzzyCompare(GlobalConsole::countAverage("r", 50, 3), 110.0 / 3.0));
        // newAverageName fires only for the first use of "r".
        QCOMPARE(newName.size(), 1);
        // A window of 0 or less behaves as 1: every value replaces the last.
        GlobalConsole::countAverage("w", 1, 0);
        // Under the same rule with k = 1, each value replaces the stored one, so 9 comes back as
        // 9.
        GlobalConsole::countAverage("w", 7, -5);
        QCOMPARE(GlobalConsole::countAverage("w", 9, 0), 9.0);
        // An unknown name reads as 0.
        QCOMPARE(GlobalConsole::getAverage("missing"), 0.0);
        QCOMPARE(GlobalConsole::getAverageNames(), (QList<QString>{"r", "w"}));
    }

    void statuses()
    {
        QSignalSpy newName(GlobalConsole::Instance(), &GlobalConsole::newStatusName);
        QSignalSpy cleared(GlobalConsole::Instance(), &GlobalConsole::statusCleared);
        GlobalConsole::setStatus("CPU", "a");
        GlobalConsole::setStatus("CPU", "b");
        GlobalConsole::setStatus("CPUMark", "1");
        // Two names are new: the repeated "CPU" does not signal again, and "CPUMark" is its own
        // name, not a match for "CPU".
        QCOMPARE(newName.size(), 2);
        QCOMPARE(GlobalConsole::getStatus("CPU"), QStringLiteral("b"));
        QCOMPARE(GlobalConsole::getStatus("none"), QString());
        // Clearing a name that was never stored still emits statusCleared.
        GlobalConsole::clearStatus("nothing stored");
        QCOMPARE(cleared.size(), 1);
        // An empty name clears every status and is passed on as the signal's argument.
        GlobalConsole::clearStatus(QString());
        QCOMPARE(cleared.last().at(0).toString(), QString());
        QVERIFY(GlobalConsole::getStatusNames().isEmpty());
    }

    void streamWriter()
    {
        // Each streamed value becomes its own console line; the char 'A' is written as its code,
        // 65.
        ovDebug() << "a" << 5 << 1.5f << 'A' << qsizetype(7);
        QCOMPARE(lines(GlobalConsole::currentText()).size(), 5);
        const QStringList got = lines(GlobalConsole::currentText());
        // mid(13) skips the 12-character time and its space; the newest line comes first, so index
        // 4 holds "a".
        const QStringList texts = {got[4].mid(13), got[3].mid(13), got[2].mid(13), got[1].mid(13), got[0].mid(13)};
        QCOMPARE(texts, (QStringList{"a", "5", "1.5", "65", "7"}));
    }

    void capAndFormatUnderFourWriters()
    {
        // Four threads write more lines than the cap allows; the newest are
        // kept, each line whole and well-formed.
        const QtMessageHandler old = qInstallMessageHandler(quietHandler);
        // Four writers together produce MaxLinesPerType + 4000 lines, so 4000 must be dropped.
        constexpr int PerThread = GlobalConsole::MaxLinesPerType / 4 + 1000;
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t] {
                for (int i = 0; i < PerThread; ++i)
                    GlobalConsole::writeItem(QStringLiteral("t%1 %2").arg(t).arg(i), "T");
            });
        }
        for (QThread* th : threads)
            th->start();
        for (QThread* th : threads) {
            QVERIFY(th->wait(60000));
            delete th;
        }
        // Put back only after every writer is joined, so all writes run under the quiet handler.
        qInstallMessageHandler(old);

        const QStringList got = lines(GlobalConsole::currentText());
        QCOMPARE(got.size(), GlobalConsole::MaxLinesPerType);
        static const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} T t(\\d) (\\d+)$"));
        // Starting at PerThread means the newest kept line of each writer must carry PerThread -
        // 1.
        int lastSeen[4] = {PerThread, PerThread, PerThread, PerThread};
        int kept[4] = {0, 0, 0, 0};
        for (const QString& l : got) {
            const auto m = form.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            const int t = m.captured(1).toInt();
            const int n = m.captured(2).toInt();
            // Newest first: each writer's numbers fall as the list goes on.
            QVERIFY2(n == lastSeen[t] - 1, qPrintable(l));
            lastSeen[t] = n;
            ++kept[t];
        }
        // Whatever was dropped came from the oldest end of each writer.
        int total = 0;
        for (int t = 0; t < 4; ++t) {
            // A writer that kept k lines with no gaps must end at PerThread - k; a writer with
            // none kept still meets it with PerThread - 0.
            QCOMPARE(lastSeen[t], PerThread - kept[t]);
            total += kept[t];
        }
        // More than the cap was written, so the kept lines fill it exactly.
        QCOMPARE(total, GlobalConsole::MaxLinesPerType);
    }
};

QTEST_GUILESS_MAIN(TestGlobalConsole)
#include "tst_globalconsole.moc"
