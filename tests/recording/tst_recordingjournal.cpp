#include "confinedfolder.h"
#include "edffilelibrary.h"
#include "recordingjournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <cstdio>

#include <unistd.h>

// The recordings' journal of a data folder. A start's entry against the listings, closes and
// crashes' settlings that remove the journal's folder once it is empty (each may run on another
// thread or in another copy of the program at any moment of the start); and the event log a
// crash's settling writes into, which must be the one the recording made.

namespace {

// What a test runs at a seam of the start, at each call; never from within itself, since what it
// runs makes journal entries too and so reaches the seam again.
std::function<void()> atSeam;
bool inSeam = false;

void runAtSeam()
{
    if (inSeam || !atSeam)
        return;
    inSeam = true;
    atSeam();
    inSeam = false;
}

// The moments of a start where the journal's folder exists and its entry does not yet.
enum class Moment {
    FolderMade,    // inside makeFolders, between making the folder and opening it
    BeforeEntry,   // between makeFolders and the entry's creation
};

void watch(Moment moment, bool on)
{
    if (moment == Moment::FolderMade)
        ConfinedFolder::setFolderMadeObserver(on ? runAtSeam : nullptr);
    else
        EdfFileLibrary::setFileChangeObserver(on ? runAtSeam : nullptr);
}

// What removes an empty journal folder.
enum class Remover {
    Listing,         // a listing that finds no leftover
    OtherRecording,  // another recording that starts and closes
    CrashedLeftover, // a crash's entry, settled and dropped
};

// An entry never finished, as a crash leaves it.
void leaveCrashedEntry(const std::shared_ptr<const ConfinedFolder>& folder, const QString& logName)
{
    RecordingJournal crashed;
    QVERIFY(crashed.begin(folder, logName, nullptr));
}

void runRemover(Remover remover, const std::shared_ptr<const ConfinedFolder>& folder)
{
    switch (remover) {
    case Remover::Listing:
        RecordingJournal::takeLeftovers(folder);
        break;
    case Remover::OtherRecording: {
        RecordingJournal other;
        if (other.begin(folder, QStringLiteral("other.log"), nullptr))
            other.finish();
        break;
    }
    case Remover::CrashedLeftover:
        leaveCrashedEntry(folder, QStringLiteral("crashed.log"));
        for (RecordingJournal::Leftover& leftover : RecordingJournal::takeLeftovers(folder))
            leftover.drop();
        break;
    }
}

QStringList entriesIn(const QString& dataFolder)
{
    return QDir(dataFolder + u'/' + RecordingJournal::folderName()).entryList(QDir::Files | QDir::Hidden);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Remover)

class TestRecordingJournal : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        watch(Moment::FolderMade, false);
        watch(Moment::BeforeEntry, false);
        atSeam = nullptr;
    }

    void startKeepsTheFolderItIsMakingItsEntryIn_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<Remover>("remover");
        const QList<std::pair<const char*, Moment>> moments{{"folder made", Moment::FolderMade},
                                                            {"before the entry", Moment::BeforeEntry}};
        const QList<std::pair<const char*, Remover>> removers{{"a listing", Remover::Listing},
                                                              {"another recording's close", Remover::OtherRecording},
                                                              {"a crash's settling", Remover::CrashedLeftover}};
        for (const auto& [momentName, moment] : moments) {
            for (const auto& [removerName, remover] : removers)
                QTest::addRow("%s, %s", momentName, removerName) << moment << remover;
        }
    }

    // A start already answered true must not fail because a listing (or a close, or a crash's
    // settling) found the journal's folder empty while the start had made it for its entry.
    void startKeepsTheFolderItIsMakingItsEntryIn()
    {
        QFETCH(Moment, moment);
        QFETCH(Remover, remover);
        QTemporaryDir dir;
        const auto folder = std::make_shared<const ConfinedFolder>(dir.path());
        int removals = 0;
        atSeam = [&] {
            ++removals;
            runRemover(remover, folder);
        };
        watch(moment, true);
        RecordingJournal journal;
        QString error;
        const bool begun = journal.begin(folder, QStringLiteral("rec.log"), &error);
        watch(moment, false);
        QVERIFY(removals > 0);
        QVERIFY2(begun, qPrintable(error));

        // Its entry, alone, held: no listing takes it.
        QCOMPARE(entriesIn(dir.path()).size(), 1);
        QVERIFY(RecordingJournal::takeLeftovers(folder).empty());
        QCOMPARE(entriesIn(dir.path()).size(), 1);
        // The start holds nothing once its entry is made: its close takes the folder.
        journal.finish();
        QVERIFY(!QDir(dir.path()).exists(RecordingJournal::folderName()));
    }

    // An entry is empty between its creation and its start's lock: a listing in that moment must
    // not take it for a crash's (and remove it), while a crash's empty entry still goes later.
    void emptyEntryIsLeftWhileAStartMayBeMakingIt()
    {
        QTemporaryDir dir;
        const auto folder = std::make_shared<const ConfinedFolder>(dir.path());
        const QString justCreated = dir.path() + u'/' + RecordingJournal::folderName() + QStringLiteral("/new.open");
        std::optional<size_t> takenMeanwhile;
        atSeam = [&] {
            // Another start's entry, created and not yet locked, beside this start's making.
            if (takenMeanwhile)
                return;
            QVERIFY(writeFile(justCreated, {}));
            takenMeanwhile = RecordingJournal::takeLeftovers(folder).size();
        };
        watch(Moment::BeforeEntry, true);
        RecordingJournal journal;
        QVERIFY(journal.begin(folder, QStringLiteral("rec.log"), nullptr));
        watch(Moment::BeforeEntry, false);
        QVERIFY(takenMeanwhile.has_value());
        QCOMPARE(*takenMeanwhile, size_t(0));
        QVERIFY(QFile::exists(justCreated));

        // No start is making an entry now: an empty one was left by a crash.
        std::vector<RecordingJournal::Leftover> leftovers = RecordingJournal::takeLeftovers(folder);
        QCOMPARE(leftovers.size(), size_t(1));
        leftovers.front().drop();
        QVERIFY(!QFile::exists(justCreated));
        QCOMPARE(entriesIn(dir.path()).size(), 1);
    }

    void crashSettlingWritesOnlyIntoTheLogItsRecordingMade_data()
    {
        QTest::addColumn<bool>("logNoted");   // made through the journal, as the program makes it
        QTest::addColumn<QString>("since");   // what happened at the log's name after the crash
        QTest::addColumn<bool>("written");
        QTest::newRow("its own log") << true << "" << true;
        QTest::newRow("replaced by a rename over it") << true << "renamed over" << false;
        QTest::newRow("removed, then another file put there") << true << "put there" << false;
        QTest::newRow("a link at its name") << true << "link" << false;
        QTest::newRow("an older copy's entry, not identifying its log") << false << "" << false;
        QTest::newRow("removed: made again") << true << "removed" << true;
        QTest::newRow("an older copy's entry, its log missing: made now") << false << "removed" << true;
    }

    void crashSettlingWritesOnlyIntoTheLogItsRecordingMade()
    {
        QFETCH(bool, logNoted);
        QFETCH(QString, since);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const auto folder = std::make_shared<const ConfinedFolder>(dir.path());
        const QString log = dir.filePath(QStringLiteral("rec.log"));
        {
            RecordingJournal crashed;
            QVERIFY(crashed.begin(folder, QStringLiteral("rec.log"), nullptr));
            if (logNoted)
                QVERIFY(crashed.createLog(nullptr));
            // The recording's own lines (an older copy made its log with the first of them).
            QFile own(log);
            QVERIFY(own.open(QIODevice::Append));
            QVERIFY(own.write("1\tDate\tx\r\n") > 0);
        }
        const QByteArray users = "the user's own notes\n";
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
        if (since == "renamed over") {
            QVERIFY(writeFile(log + ".tmp", users));
            QCOMPARE(::rename(QFile::encodeName(log + ".tmp").constData(), QFile::encodeName(log).constData()), 0);
        } else if (since == "put there") {
            QVERIFY(QFile::remove(log));
            QVERIFY(writeFile(log, users));
        } else if (since == "link") {
            QVERIFY(writeFile(elsewhere, users));
            QVERIFY(QFile::remove(log));
            QVERIFY(QFile::link(elsewhere, log));
        } else if (since == "removed") {
            QVERIFY(QFile::remove(log));
        }
        const QByteArray before = QFile::exists(log) ? readFile(log) : QByteArray();

        std::vector<RecordingJournal::Leftover> leftovers = RecordingJournal::takeLeftovers(folder);
        QCOMPARE(leftovers.size(), size_t(1));
        // The log is no signal file to settle.
        QVERIFY(leftovers.front().files().isEmpty());
        QString why;
        QCOMPARE(leftovers.front().appendToLog("2\tEMPTY_SIGNAL_REMOVED\tx\r\n", &why), written);
        if (written)
            QCOMPARE(readFile(log), before + "2\tEMPTY_SIGNAL_REMOVED\tx\r\n");
        else
            QVERIFY2(!why.isEmpty() && readFile(log) == before, qPrintable(why));
        if (since == "link")
            QCOMPARE(readFile(elsewhere), users);
    }

    void crashSettlingNotesTheLogItMakes_data()
    {
        QTest::addColumn<QString>("since"); // what happened at the log's name after a second crash
        QTest::addColumn<bool>("written");  // whether the next settling writes into what is there
        QTest::newRow("left as the settling made it") << "" << true;
        QTest::newRow("an upload renamed over it") << "renamed over" << false;
    }

    // A start killed after its signal files and before its log: the settling makes the log, and
    // every line it writes goes into that log, the one it made, also after a crash cut it short.
    void crashSettlingNotesTheLogItMakes()
    {
        QFETCH(QString, since);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const auto folder = std::make_shared<const ConfinedFolder>(dir.path());
        const QString log = dir.filePath(QStringLiteral("rec.log"));
        {
            RecordingJournal crashed;
            QVERIFY(crashed.begin(folder, QStringLiteral("rec.log"), nullptr));
            for (const char* name : {"rec.edf", "rec.raw.bdf"}) {
                const int fd = crashed.createFile(QLatin1String(name), nullptr);
                QVERIFY(fd >= 0);
                ::close(fd);
            }
        }
        const QByteArray lines[] = {"1\tEMPTY_SIGNAL_REMOVED\trec.edf\r\n", "2\tEMPTY_SIGNAL_REMOVED\trec.raw.bdf\r\n"};
        {
            std::vector<RecordingJournal::Leftover> leftovers = RecordingJournal::takeLeftovers(folder);
            QCOMPARE(leftovers.size(), size_t(1));
            RecordingJournal::Leftover& leftover = leftovers.front();
            QCOMPARE(leftover.files().size(), 2);
            for (qsizetype i = 0; i < 2; ++i) {
                QCOMPARE(leftover.settle(leftover.files().at(i)).outcome, RecordingJournal::Settled::Removed);
                QString why;
                QVERIFY2(leftover.appendToLog(lines[i], &why), qPrintable(why));
            }
            QCOMPARE(readFile(log), lines[0] + lines[1]);
            // Killed before the entry goes: the next listing takes it again.
        }
        const QByteArray users = "the user's own notes\n";
        if (since == "renamed over") {
            QVERIFY(writeFile(log + ".tmp", users));
            QCOMPARE(::rename(QFile::encodeName(log + ".tmp").constData(), QFile::encodeName(log).constData()), 0);
        }
        const QByteArray before = readFile(log);

        std::vector<RecordingJournal::Leftover> leftovers = RecordingJournal::takeLeftovers(folder);
        QCOMPARE(leftovers.size(), size_t(1));
        RecordingJournal::Leftover& leftover = leftovers.front();
        leftover.settleLogName();
        QString why;
        QCOMPARE(leftover.appendToLog("3\tSIGNAL_FILE_REPAIRED\tx\r\n", &why), written);
        QCOMPARE(readFile(log), written ? before + "3\tSIGNAL_FILE_REPAIRED\tx\r\n" : users);
        leftover.drop();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("rec.log")});
    }
};

QTEST_GUILESS_MAIN(TestRecordingJournal)

#include "tst_recordingjournal.moc"
