#include "apphelper.h"
#include "backend.h"
#include "htwsserver.h"
#include "messagetext.h"
#include "platformcommandfilter.h"
#include "scriptliteral.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QString separators()
{
    return QString(QChar(0x2028)) + QChar(0x2029);
}

// Runs `script` in a script engine that stands in for a page at `origin`
// whose kelvora.parseMessage keeps what it receives; returns the received
// texts.
QStringList runInPage(const QString& origin, const QString& script)
{
    QJSEngine engine;
    engine.evaluate(QStringLiteral("var received = [];"
                                   "var window = { location: { origin: %1 } };"
                                   "var kelvora = { parseMessage: function (d) { received.push(d); } };")
                        .arg(ScriptLiteral::quote(origin)));
    const QJSValue result = engine.evaluate(script);
    if (result.isError())
        return {QStringLiteral("<error> ") + result.toString()};
    const QJSValue received = engine.globalObject().property(QStringLiteral("received"));
    QStringList out;
    const int n = received.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i)
        out << received.property(quint32(i)).toString();
    return out;
}

// Stands in for "records" on a bare command server and keeps the arguments
// the server hands it.
class ArgumentsSeen : public HTWSCommand
{
public:
    using HTWSCommand::HTWSCommand;
    QString name() const override { return QStringLiteral("records"); }
    bool processCommand(Referrer, QJsonObject&, QMap<QString, QString>& args) override
    {
        seen = args;
        ++runs;
        return true;
    }
    QMap<QString, QString> seen;
    int runs = 0;
};

} // namespace

class TestBackEnd : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        BackEnd::setMessageProcessor({});
        BackEnd::setServerPort(BackEnd::DefaultServerPort);
        BackEnd::setUserGuidSource({});
        BackEnd::broadcastWebAdress(BackEnd::defaultWebAdress());
    }

    void scriptLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "abc" << R"("abc")";
        QTest::newRow("empty") << "" << R"("")";
        QTest::newRow("double quote") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
        QTest::newRow("single quote") << "it's" << "\"it's\"";
        QTest::newRow("backslash") << R"(a\b)" << R"("a\\b")";
        QTest::newRow("backslash before quote") << "\\\"" << "\"\\\\\\\"\"";
        QTest::newRow("line feed, return, tab") << "a\nb\rc\td" << R"("a\nb\rc\td")";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << R"("a\u2028b")";
        QTest::newRow("paragraph separator") << QString("a") + QChar(0x2029) + "b" << R"("a\u2029b")";
        QTest::newRow("NUL and other controls") << QString::fromUtf16(u"\u0000\u0001\u001f\u007f", 4)
                                                << R"("\u0000\u0001\u001f\u007f")";
        QTest::newRow("script end tag") << "</script><script>alert(1)</script>"
                                        << R"("</script><script>alert(1)</script>")";
        QTest::newRow("escape-like text stays text") << R"(\u0041 ${x})" << R"("\\u0041 ${x}")";
        QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F9E0") << QString::fromUtf16(u"\"\U0001F9E0\"");
        QTest::newRow("lone high surrogate") << QString(QChar(0xd83e)) + "x" << R"("\ud83ex")";
        QTest::newRow("lone low surrogate") << QString(QChar(0xdde0)) << R"("\udde0")";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Ωμέγα α") << QString::fromUtf8("\"Ωμέγα α\"");
    }

    // The exact literal, and a script engine reads it back as the text.
    void scriptLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(ScriptLiteral::quote(text), literal);
        QJSEngine engine;
        const QJSValue value = engine.evaluate(QStringLiteral("(") + literal + QStringLiteral(")"));
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), text);
    }

    // A reply reaches parseMessage exactly, and only while the page is on
    // the origin it belongs to.
    void replyScriptDeliversExactlyToExpectedOrigin()
    {
        BackEnd::setServerPort(43210);
        BackEnd backend;
        const QString reply = QStringLiteral("{\"a\":\"q\\\"uote\",\"b\":\"back\\\\slash\"} 'single' \"") + separators()
            + QStringLiteral("\n</script>");
        QCOMPARE(runInPage("http://127.0.0.1:43210", backend.replyScript(BackEnd::LocalView, reply)),
                 QStringList{reply});
        QCOMPARE(runInPage("http://127.0.0.1:43211", backend.replyScript(BackEnd::LocalView, reply)),
                 QStringList());
        QCOMPARE(runInPage("https://evil.example", backend.replyScript(BackEnd::LocalView, reply)), QStringList());

        backend.setWebAdress("https://platform.example/app");
        QCOMPARE(runInPage("https://platform.example", backend.replyScript(BackEnd::PlatformView, reply)),
                 QStringList{reply});
        QCOMPARE(runInPage("http://127.0.0.1:43210", backend.replyScript(BackEnd::PlatformView, reply)),
                 QStringList());
    }

    void guardedScriptRunsOnlyOnExpectedOrigin()
    {
        BackEnd backend;
        backend.setWebAdress("https://platform.example/app");
        const QString script = QStringLiteral("function f() { kelvora.parseMessage('ran \"' + 1 + '\"'); } f();");
        QCOMPARE(runInPage("https://platform.example", backend.guardedScript(BackEnd::PlatformView, script)),
                 QStringList{"ran \"1\""});
        QCOMPARE(runInPage("https://other.example", backend.guardedScript(BackEnd::PlatformView, script)),
                 QStringList());
    }

    void acceptsOrigin_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("pageUrl");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local front end") << 0 << "http://127.0.0.1:43210/?mode=noburger" << true;
        QTest::newRow("local front end, other path") << 0 << "http://127.0.0.1:43210/#/live" << true;
        QTest::newRow("local, other port") << 0 << "http://127.0.0.1:43211/" << false;
        QTest::newRow("local as localhost") << 0 << "http://localhost:43210/" << false;
        QTest::newRow("local over https") << 0 << "https://127.0.0.1:43210/" << false;
        QTest::newRow("local, an outside page") << 0 << "https://platform.example/app" << false;
        QTest::newRow("local, error page") << 0 << "chrome-error://chromewebdata/" << false;
        QTest::newRow("platform page") << 1 << "https://platform.example/app?cur=" << true;
        QTest::newRow("platform, other page of its host") << 1 << "https://platform.example/other" << true;
        QTest::newRow("platform, explicit default port") << 1 << "https://platform.example:443/app" << true;
        QTest::newRow("platform, host in capitals") << 1 << "https://PLATFORM.example/app" << true;
        QTest::newRow("platform over http") << 1 << "http://platform.example/app" << false;
        QTest::newRow("platform, other port") << 1 << "https://platform.example:8443/app" << false;
        QTest::newRow("platform, look-alike host") << 1 << "https://platform.example.evil.example/app" << false;
        QTest::newRow("platform, the local front end") << 1 << "http://127.0.0.1:43210/" << false;
        QTest::newRow("unknown view") << 7 << "http://127.0.0.1:43210/" << false;
    }

    void acceptsOrigin()
    {
        QFETCH(int, view);
        QFETCH(QString, pageUrl);
        QFETCH(bool, accepted);
        BackEnd::setServerPort(43210);
        BackEnd backend;
        backend.setWebAdress("https://platform.example/app");
        QCOMPARE(backend.acceptsOrigin(view, QUrl(pageUrl)), accepted);
    }

    void webMessageRunsThroughProcessorAtOnce()
    {
        QStringList seen;
        BackEnd::setMessageProcessor([&seen](const QString& m) {
            seen << m;
            return QStringLiteral("reply to ") + m;
        });
        BackEnd backend;
        QSignalSpy changed(&backend, &BackEnd::webMessageChanged);
        backend.setWebMessage("bci");
        QCOMPARE(backend.webMessage(), QStringLiteral("reply to bci"));
        // The same message again is a new command with a new reply.
        backend.setWebMessage("bci");
        QCOMPARE(seen, QStringList({"bci", "bci"}));
        QCOMPARE(changed.count(), 2);
    }

    void withoutProcessorRepliesAreEmpty()
    {
        BackEnd backend;
        backend.setWebMessage("version");
        QCOMPARE(backend.webMessage(), QString());
        QCOMPARE(backend.platformMessage("version"), QString());
    }

    void platformFilter_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("bare name") << "bci" << "bci" << true;
        QTest::newRow("bare name, capitals") << "BCI" << "bci" << true;
        QTest::newRow("query form") << "grabfiltereddata?node=1" << "grabfiltereddata" << true;
        QTest::newRow("json form") << R"({"command":"StartDevice","sn":"x"})" << "startdevice" << true;
        QTest::newRow("start recording") << "startrecord" << "startrecord" << true;
        QTest::newRow("records listing") << "records" << "records" << true;
        QTest::newRow("records files") << "records?action=files" << "records" << true;
        QTest::newRow("records get") << "records?action=get&path=a&extensions=edf" << "records" << true;
        QTest::newRow("close") << "close" << "close" << false;
        QTest::newRow("close, json in capitals") << R"({"COMMAND":"Close"})" << "close" << false;
        QTest::newRow("close with a blank") << "close " << "close " << false;
        QTest::newRow("openlink") << "openlink?url=https://x.example" << "openlink" << false;
        QTest::newRow("records delete") << "records?action=delete&path=a" << "records" << false;
        QTest::newRow("records remove, json") << R"({"command":"records","action":"Remove","path":"a"})"
                                              << "records" << false;
        QTest::newRow("records set") << "records?action=set&path=a&extension=kvx&data=x" << "records" << false;
        QTest::newRow("records delete, key in capitals") << "records?Action=DELETE&path=a" << "records" << false;
        QTest::newRow("records, a delete among reads") << "records?action=files&action=delete" << "records" << false;
        QTest::newRow("setsettings") << "setsettings?key=LPF&value=1" << "setsettings" << false;
        QTest::newRow("getallsettings") << "getallsettings" << "getallsettings" << false;
        QTest::newRow("filters") << "setfilters?lpf=1" << "setfilters" << false;
        QTest::newRow("montage") << "setmontage?channelnames=a" << "setmontage" << false;
        QTest::newRow("file into recording") << "addfiletorecord?extension=exe" << "addfiletorecord" << false;
        QTest::newRow("account") << "usermanage?action=logout" << "usermanage" << false;
        QTest::newRow("two question marks") << "bci?a=1?b" << "" << false;
        QTest::newRow("json that does not parse") << R"({"command":"bci")" << "" << false;
        QTest::newRow("json, name not a string") << R"({"command":5})" << "" << false;
        QTest::newRow("empty") << "" << "" << false;
    }

    void platformFilter()
    {
        QFETCH(QString, message);
        QFETCH(QString, command);
        QFETCH(bool, allowed);
        QString named;
        QCOMPARE(PlatformCommandFilter::isAllowed(message, &named), allowed);
        QCOMPARE(named, command);
    }

    // Tricky texts: the filter names the command the server runs (through the
    // bridge's own entry; a bare server answers "Unsupported" under the name),
    // and lets "records" through only when the command would not write or
    // delete with the arguments the server hands it.
    void platformFilterReadsMessagesAsTheApi_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("json, keys in odd case") << R"({"CoMmAnD":"ReCoRdS","AcTiOn":"GET","path":"a"})" << true;
        QTest::newRow("json, of two command keys the later wins")
            << R"({"command":"close","Command":"bci"})" << false;
        QTest::newRow("json, of two command keys the later wins, allowed")
            << R"({"Command":"close","command":"bci"})" << true;
        QTest::newRow("json, a delete replaced by a later read")
            << R"({"command":"records","Action":"delete","action":"files"})" << true;
        QTest::newRow("json, a read replaced by a later delete")
            << R"({"command":"records","Action":"files","action":"delete"})" << false;
        QTest::newRow("json, action not a string") << R"({"command":"records","action":["delete"]})" << true;
        QTest::newRow("json, blank before the brace") << R"( {"command":"bci"})" << false;
        QTest::newRow("json, junk after the object") << R"({"command":"bci"} x)" << false;
        QTest::newRow("json, an empty object") << "{}" << false;
        QTest::newRow("json, a lone brace") << "{" << false;
        QTest::newRow("json array") << R"([{"command":"bci"}])" << false;
        QTest::newRow("query, name in capitals") << "RECORDS?action=get&path=a" << true;
        QTest::newRow("query, a delete replaced by a later read") << "records?action=delete&action=files" << true;
        QTest::newRow("query, action key in capitals is judged too") << "records?ACTION=delete" << false;
        QTest::newRow("query, value holding '='") << "records?action=files=delete" << true;
        QTest::newRow("query, action not decoded") << "records?action=del%65te" << false;
        QTest::newRow("query, nothing after '?'") << "bci?" << true;
        QTest::newRow("query, empty name") << "?command=bci" << false;
        QTest::newRow("query, two question marks") << "records?action=files?x" << false;
        QTest::newRow("bare name with a blank") << " bci" << false;
        QTest::newRow("bare name, line break") << "bci\n" << false;
        QTest::newRow("bare name looking like json") << R"(command:"bci")" << false;
        QTest::newRow("junk") << QString::fromUtf8("\x01\xff&=?") << false;
    }

    void platformFilterReadsMessagesAsTheApi()
    {
        QFETCH(QString, message);
        QFETCH(bool, allowed);
        HTWSServer server(0, 0, QString(), QStringLiteral("KV"));
        auto* records = new ArgumentsSeen(&server);
        server.commands.append(records);
        server.updateCommandReference();

        QString named;
        QCOMPARE(PlatformCommandFilter::isAllowed(message, &named), allowed);
        QCOMPARE(PlatformCommandFilter::commandName(message), named);
        const QJsonObject reply =
            QJsonDocument::fromJson(server.processManualMessage(message).toUtf8()).object();
        QCOMPARE(reply.value("command").toString(), named);
        if (named == QLatin1String("records") && !MessageText::parse(message).argumentError.isEmpty()) {
            // A value the API cannot read as text (an array) is refused by its name, unrun.
            QCOMPARE(records->runs, 0);
            QCOMPARE(reply.value("result").toBool(), false);
        } else if (named == QLatin1String("records")) {
            QCOMPARE(records->runs, 1);
            // Read as the command reads it: the exact key, listing by default.
            const QString action = records->seen.value("action", "files").toLower();
            const QStringList writes{"delete", "remove", "set"};
            if (allowed)
                QVERIFY2(!writes.contains(action), qPrintable(action));
        }
    }

    // A refused platform message never reaches the command API; the page
    // hears why.
    void refusedPlatformMessageNeverReachesApi()
    {
        QStringList seen;
        BackEnd::setMessageProcessor([&seen](const QString& m) {
            seen << m;
            return QStringLiteral("{}");
        });
        BackEnd backend;
        const QJsonObject refusal = QJsonDocument::fromJson(backend.platformMessage("Close").toUtf8()).object();
        QCOMPARE(refusal.value("command").toString(), QStringLiteral("close"));
        QCOMPARE(refusal.value("result").toBool(true), false);
        QVERIFY(refusal.value("error").toString().contains("not available to the platform page"));
        QVERIFY(!refusal.value("time").toString().isEmpty());
        QCOMPARE(backend.platformMessage("bci"), QStringLiteral("{}"));
        QCOMPARE(seen, QStringList{"bci"});
        // The local page is our own front end: it reaches every command.
        backend.setWebMessage("close");
        QCOMPARE(seen, QStringList({"bci", "close"}));
    }

    // Writing the current address tells only the writer; a new one tells
    // every instance, and the writer once more.
    void webAdressBroadcast()
    {
        BackEnd a;
        BackEnd b;
        QSignalSpy spyA(&a, &BackEnd::webAdressChanged);
        QSignalSpy spyB(&b, &BackEnd::webAdressChanged);
        a.setWebAdress(a.webAdress());
        QCOMPARE(spyA.count(), 1);
        QCOMPARE(spyB.count(), 0);
        a.setWebAdress("https://new.example/app");
        QCOMPARE(spyA.count(), 3);
        QCOMPARE(spyB.count(), 1);
        QCOMPARE(b.webAdress(), QStringLiteral("https://new.example/app"));
        BackEnd::broadcastWebAdress("https://new.example/app");
        QCOMPARE(spyB.count(), 1);
    }

    void broadcastsReachLiveInstancesOnly()
    {
        auto a = std::make_unique<BackEnd>();
        BackEnd b;
        QSignalSpy open(&b, &BackEnd::canOpenWebView);
        QSignalSpy loading(&b, &BackEnd::newLoadingMessage);
        QSignalSpy user(&b, &BackEnd::userGuidChanged);
        QSignalSpy openA(a.get(), &BackEnd::canOpenWebView);
        QCOMPARE(openA.count(), 0);
        a.reset();
        BackEnd::broadcastCanOpenWebView();
        BackEnd::broadcastLoadingMessage("Updating UI (25%)");
        BackEnd::broadcastUserGuidChanged();
        QCOMPARE(open.count(), 1);
        QCOMPARE(loading.count(), 1);
        QCOMPARE(loading.first().first().toString(), QStringLiteral("Updating UI (25%)"));
        QCOMPARE(user.count(), 1);
    }

    void propertiesFollowTheirSources()
    {
        QString guid = "guid-1";
        BackEnd::setUserGuidSource([&guid] { return guid; });
        BackEnd::setServerPort(7001);
        BackEnd backend;
        QCOMPARE(backend.userGuid(), QStringLiteral("guid-1"));
        guid = "guid-2";
        QCOMPARE(backend.userGuid(), QStringLiteral("guid-2"));
        QCOMPARE(backend.serverPort(), 7001);
        QCOMPARE(backend.title(), QStringLiteral("KelvoraPro"));
        QCOMPARE(backend.mainBgColor(), QStringLiteral("#FFF"));
        QCOMPARE(backend.loadingTextColor(), QStringLiteral("#0CF"));
        QCOMPARE(BackEnd::defaultWebAdress(), QStringLiteral("https://cloud.kelvora.example/app"));
    }

    // The window, its images and the shipped front end are in the
    // resources where start-up and the window look for them.
    void resourcesArePresent()
    {
        BackEnd backend;
        for (const QString& address : {backend.splashImage(), backend.loaderImage(), backend.noConnectionImage()}) {
            QVERIFY2(address.startsWith("qrc:/Kelvora/Images/"), qPrintable(address));
            const QImage image(address.mid(3));
            QVERIFY2(!image.isNull(), qPrintable(address));
            QVERIFY(backend.checkImage(QVariant::fromValue(image)));
        }
        QCOMPARE(AppHelper::findInResources("secondpage6.qml"), QStringLiteral("qrc:/Kelvora/secondpage6.qml"));
        QFile zip(":/Kelvora/http/http.zip");
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QVERIFY(zip.read(2) == "PK");
    }

    void checkImage_data()
    {
        QTest::addColumn<QVariant>("image");
        QTest::addColumn<bool>("expected");
        QImage small(5, 5, QImage::Format_ARGB32);
        small.fill(Qt::transparent);
        small.setPixel(0, 0, qRgba(0, 0, 0, 255));
        QTest::newRow("5x5 samples (0, 0)") << QVariant::fromValue(small) << true;
        QImage smallOther = small;
        smallOther.setPixel(0, 0, qRgba(0, 0, 0, 0));
        smallOther.setPixel(4, 4, qRgba(0, 0, 0, 255));
        QTest::newRow("5x5 sees only (0, 0)") << QVariant::fromValue(smallOther) << false;
        QImage clear(100, 100, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QTest::newRow("fully transparent") << QVariant::fromValue(clear) << false;
        QImage diagonal = clear;
        diagonal.setPixel(30, 30, qRgba(255, 0, 0, 1));
        QTest::newRow("one sampled pixel") << QVariant::fromValue(diagonal) << true;
        QImage offDiagonal = clear;
        offDiagonal.setPixel(31, 30, qRgba(255, 0, 0, 255));
        QTest::newRow("pixel between samples") << QVariant::fromValue(offDiagonal) << false;
        QTest::newRow("null value") << QVariant() << false;
    }

    void checkImage()
    {
        QFETCH(QVariant, image);
        QFETCH(bool, expected);
        BackEnd backend;
        QCOMPARE(backend.checkImage(image), expected);
    }

    void saveFileAsksTheChooser()
    {
        BackEnd::setSaveFileChooser([](const QString& proposed) { return "/tmp/chosen/" + proposed; });
        BackEnd backend;
        QCOMPARE(backend.saveFile("rec.edf"), QStringLiteral("/tmp/chosen/rec.edf"));
        BackEnd::setSaveFileChooser([](const QString&) { return QString(); });
        QCOMPARE(backend.saveFile("rec.edf"), QString());
        BackEnd::setSaveFileChooser({});
    }
};

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName("Kelvora");
    QApplication app(argc, argv);
    TestBackEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backend.moc"
