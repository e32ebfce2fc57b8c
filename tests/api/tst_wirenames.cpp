// The command API's names as clients send them. A command answers under its
// lower-cased class name, so renaming or adding a class changes the API; this
// list pins every name, letter for letter, and the names that stay unknown.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QStringList RegisteredNames = {
    "meditation", "meditationhistory", "concentration", "concentrationhistory", "bci", "bcis",
    "enabledatagrabmode", "disabledatagrabmode", "setdatastoragetime", "getdatastoragetime",
    "getfilters", "setfilters", "setlpf", "setbsf", "sethpf", "filtereddata", "grabfiltereddata",
    "rawdata", "grabrawdata", "addedfannotation", "rhythms", "rhythmshistory", "lastspectrum",
    "grabspectrum", "getspectrum", "startrecord", "stoprecord", "pauserecord", "continuerecord",
    "addfiletorecord", "getuserrecords", "records", "startsearch", "stopsearch", "listdevices",
    "devicecount", "getdeviceinfo", "startdevice", "currentdeviceinfo", "currentdevicesinfo",
    "makefavorite", "getfavoritedevicename", "setmontage", "version", "controloptions", "close",
    "addlogitem", "screeninfo", "getallsettings", "getsettings", "setsettings", "usermanage",
    "gamemanage", "openlink",
};

QString unsupported(const QString& name)
{
    return QStringLiteral("Unsupported command '") + name +
           QStringLiteral("'. Please use 'help' command to see the list of supported commands");
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestWireNames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        context = std::make_unique<FakeApplicationContext>(1, false);
        QVERIFY(context->isValid());
        server = std::make_unique<KelvoraDataServer>(context.get(), 0, 0, context->folder() + "/web");
    }

    void cleanupTestCase()
    {
        server.reset();
        context.reset();
    }

    // No name registered beyond the pinned ones, none missing, none twice.
    void registeredNamesAreExactlyThePinnedOnes()
    {
        QCOMPARE(RegisteredNames.size(), 54);
        QStringList names;
        for (const HTWSCommand* command : std::as_const(server->commands))
            names << command->name();
        QCOMPARE(sorted(names), sorted(RegisteredNames));
    }

    void nameAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("registered");
        for (const QString& name : RegisteredNames)
            QTest::newRow(qPrintable(name)) << name << true;
        // Classes that exist without being offered, and a listing that was never built.
        QTest::newRow("existingfiles") << "existingfiles" << false;
        QTest::newRow("spectrumfrequencies") << "spectrumfrequencies" << false;
        QTest::newRow("help") << "help" << false;
    }

    // Dispatched by the exact name: answered under it, or as an unknown command.
    void nameAnswers()
    {
        QFETCH(QString, name);
        QFETCH(bool, registered);
        const QJsonObject reply = server->processAnyMessage(name, {});
        QCOMPARE(reply.value("command").toString(), name);
        if (registered) {
            QVERIFY2(reply.value("error").toString() != unsupported(name), qPrintable(name));
        } else {
            QCOMPARE(reply.value("error").toString(), unsupported(name));
            QCOMPARE(reply.value("result"), QJsonValue(false));
        }
    }

private:
    std::unique_ptr<FakeApplicationContext> context;
    std::unique_ptr<KelvoraDataServer> server;
};

QTEST_GUILESS_MAIN(TestWireNames)
#include "tst_wirenames.moc"
