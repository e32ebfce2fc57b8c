// Message texts, dispatch and the reply envelope, without the network.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "testcommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString PleaseSpecify = QStringLiteral("Please specify a command (e.g. '{\"command\":\"listDevices\"}')");

QString unsupported(const QString& name)
{
    return QStringLiteral("Unsupported command '") + name +
           QStringLiteral("'. Please use 'help' command to see the list of supported commands");
}

QString argumentText(const QString& name, const QString& kind)
{
    return "Argument '" + name + "' takes a text, a number, true or false, not " + kind;
}

QJsonObject parse(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << text;
    return document.object();
}

QStringList capturedLog;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog << message;
}

// Exposes the protected argument helpers.
class HelperAccess : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject&, QMap<QString, QString>&) override { return true; }
    using HTWSCommand::createArgs;
    using HTWSCommand::getAnyArgumentOrErrorIfNeeded;
};

} // namespace

class TestMessageFramework : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void parseTable_data();
    void parseTable();
    void envelopeOfVersion();
    void versionFollowsItsValues();
    void envelopeReplacesCommandKeysAndNeverCarriesNaN();
    void requiredArgumentTexts_data();
    void requiredArgumentTexts();
    void argumentHelpers();
    void registryTableWalk();
    void unregisteredNamesAreUnsupported_data();
    void unregisteredNamesAreUnsupported();
    void laterCommandOfTheSameNameWins();
    void secretArgumentsNeverReachTheLog();

private:
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestMessageFramework::init()
{
    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    context->setHttpPort(6336);
    context->setWebSocketPort(1336);
    server = new KelvoraDataServer(context, 0, 0, context->folder() + "/web");
    addTestCommands(*server, context);
}

void TestMessageFramework::cleanup()
{
    delete server;
    delete context;
}

// Each row is one message as a client would send it, and the reply envelope the server is expected
// to build from it.
void TestMessageFramework::parseTable_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("command"); // "-" for no "command" key
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("args"); // the echoed arguments as compact JSON
    QTest::addColumn<bool>("jsonError");

    // An empty string means two things in the rows below: no "error" key is expected, and the
    // echoed "args" are not compared.
    const QString none;
    // In the JSON form every key other than "command" becomes a string argument of the command.
    QTest::newRow("json form") << R"({"command":"echo","node":"1","path":"a b"})" << "echo" << true << none
                               << R"({"node":"1","path":"a b"})" << false;
    // Keys are lower-cased, and so is the command's value: "COMMAND":"Echo" reaches echo with
    // "node" as its argument.
    QTest::newRow("json keys lower-cased") << R"({"COMMAND":"Echo","NODE":"2"})" << "echo" << true << none
                                           << R"({"node":"2"})" << false;
    // A number arrives as the text that writes it out, every digit kept; true and false as those words.
    QTest::newRow("json numbers and booleans as their text")
        << R"({"command":"echo","node":1,"on":true,"off":false,"big":4294967297,"top":9223372036854775807,)"
           R"("past":18446744073709551616,"e":1e6,"f":0.25,"g":2.5e-7,"neg":-5,"z":-0.0})"
        << "echo" << true << none
        << R"({"big":"4294967297","e":"1000000","f":"0.25","g":"0.00000025","neg":"-5","node":"1","off":"false",)"
           R"("on":"true","past":"18446744073709552000","top":"9223372036854775807","z":"0"})"
        << false;
    // A number no double holds arrives as its digits too, wherever it stands
    // in the message; a string that writes one stays a string.
    const QString zeros400(400, '0');
    // Each value past a double's range is written out in full. 1e400 becomes 1 followed by 400
    // zeros, and -1.5E+401 becomes -15 followed by 400 zeros. 1e-400 becomes "0.", then 399 zeros,
    // then 1. The quoted "1e400" stays as written.
    QTest::newRow("json numbers past a double's range as their digits")
        << R"({"command":"echo","big":1e400,"neg":-1.5E+401,"tiny":1e-400,"text":"1e400","n":2})" << "echo" << true
        << none
        << R"({"big":"1)" + zeros400 + R"(","n":"2","neg":"-15)" + zeros400 + R"(","text":"1e400","tiny":"0.)"
               + QString(399, '0') + R"(1"})"
        << false;
    // Inside an array the huge number gets no special treatment: the refusal names the array, and
    // the readable "b" after it does not help.
    QTest::newRow("json number past a double's range in an array")
        << R"({"command":"echo","a":[1e400],"b":"x"})" << "echo" << false << argumentText("a", "an array") << none
        << false;
    // A numeric "command" counts as no command at all, so the reply carries no "command" key.
    QTest::newRow("json number past a double's range as the command") << R"({"command":1e400,"x":1})" << "-"
                                                                       << false << PleaseSpecify << none << false;
    // Writing out 1e5000 would take more than 4096 digits, so "v" is refused by name, quoting its
    // source text.
    QTest::newRow("json number too long to write out")
        << R"({"command":"echo","v":1e5000,"w":1})" << "echo" << false
        << "Argument 'v' takes a number of at most 4096 digits, not 1e5000" << none << false;
    // "1e" is not valid JSON, so the whole message fails to parse, even though 1e400 before it
    // could be written out. There is then no command, and "jsonError" is set.
    QTest::newRow("json number that is no number") << R"({"command":"echo","v":1e400,"w":1e})" << "-" << false
                                                   << PleaseSpecify << none << true;
    // No argument can be read from null, an array or an object: the message runs nothing and says which.
    QTest::newRow("json null refused by name") << R"({"command":"echo","node":"1","x":null})" << "echo" << false
                                               << argumentText("x", "null") << none << false;
    // The refusal still reports the command lower-cased, as "echo".
    QTest::newRow("json array refused by name") << R"({"command":"Echo","a":[1]})" << "echo" << false
                                                << argumentText("a", "an array") << none << false;
    // Only one key is named: "o", which precedes the null "p".
    QTest::newRow("json object refused by name") << R"({"command":"echo","o":{"v":"1"},"p":null})" << "echo"
                                                 << false << argumentText("o", "an object") << none << false;
    // "X" and "x" lower-case to the same key. The readable "x" replaces the null "X", so nothing
    // is refused.
    QTest::newRow("json later readable key wins") << R"({"command":"echo","X":null,"x":"ok"})" << "echo" << true
                                                  << none << R"({"x":"ok"})" << false;
    // An unknown command is reported before its null argument is looked at.
    QTest::newRow("json unknown command before its arguments")
        << R"({"command":"nosuch","x":null})" << "nosuch" << false << unsupported("nosuch") << none << false;
    // Keys are visited in the parsed object's sorted order, where "Node" precedes "node". So b,
    // the value of "node", is kept even though it comes first in the text.
    QTest::newRow("json later key wins") << R"({"node":"b","Node":"a","command":"echo"})" << "echo" << true << none
                                         << R"({"node":"b"})" << false;
    // A command given as a number is not read as a name.
    QTest::newRow("json command not a string") << R"({"command":5})" << "-" << false << PleaseSpecify << none
                                               << false;
    // Truncated JSON: besides the usual refusal, "jsonError" must carry the parser's text.
    QTest::newRow("json that does not parse") << R"({"command": "echo")" << "-" << false << PleaseSpecify << none
                                              << true;
    // Only text whose first character is "{" is read as JSON. With a leading blank, the whole
    // text, braces included, becomes a lower-cased bare name that no command has.
    QTest::newRow("blank before brace is a bare name")
        << R"( {"command":"Echo"})" << R"( {"command":"echo"})" << false << unsupported(R"( {"command":"echo"})")
        << none << false;
    // A bare name runs its command with no arguments, so "args" is an empty object.
    QTest::newRow("bare name in any case") << "ECHO" << "echo" << true << none << "{}" << false;
    // In the query form the text after "?" is split on "&" into key=value items, and a space is
    // kept as written.
    QTest::newRow("query form") << "echo?node=1&path=a b" << "echo" << true << none << R"({"node":"1","path":"a b"})"
                                << false;
    // Percent escapes and plus signs are passed through undecoded.
    QTest::newRow("query is not decoded") << "echo?p=a%20b&q=c+d" << "echo" << true << none
                                          << R"({"p":"a%20b","q":"c+d"})" << false;
    // Unlike JSON keys, query keys keep their case, while the command name is still lower-cased.
    QTest::newRow("query key keeps its case") << "Echo?NODE=1" << "echo" << true << none << R"({"NODE":"1"})"
                                              << false;
    // An item without "=" becomes a key with an empty value, and the empty item between "&&" is
    // dropped.
    QTest::newRow("query item without equals") << "echo?action&&x=1" << "echo" << true << none
                                               << R"({"action":"","x":"1"})" << false;
    // Only the text between the first and the second "=" is kept as the value.
    QTest::newRow("query second equals dropped") << "echo?x=1=2" << "echo" << true << none << R"({"x":"1"})"
                                                 << false;
    QTest::newRow("query later item wins") << "echo?x=1&x=2" << "echo" << true << none << R"({"x":"2"})" << false;
    QTest::newRow("lone question mark") << "echo?" << "echo" << true << none << "{}" << false;
    // A second "?" makes the message unreadable: no command is reported at all.
    QTest::newRow("two question marks") << "echo?a=1?b=2" << "-" << false << PleaseSpecify << none << false;
    QTest::newRow("empty text") << "" << "-" << false << PleaseSpecify << none << false;
    // An unknown bare name is echoed back lower-cased inside the refusal.
    QTest::newRow("unknown command") << "noSuchCommand" << "nosuchcommand" << false << unsupported("nosuchcommand")
                                     << none << false;
}

void TestMessageFramework::parseTable()
{
    QFETCH(QString, message);
    QFETCH(QString, command);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(QString, args);
    QFETCH(bool, jsonError);

    // An empty body is passed, since none of these rows carries one.
    const QJsonObject reply = server->processAnyMessage(message, QByteArray());
    QCOMPARE(reply.value("result"), QJsonValue(result));
    // Every reply, including every refusal, must carry a "time" string.
    QVERIFY(reply.value("time").isString());
    if (command == "-")
        QVERIFY2(!reply.contains("command"), qPrintable(QJsonDocument(reply).toJson()));
    else
        QCOMPARE(reply.value("command").toString(), command);
    if (error.isEmpty())
        QVERIFY(!reply.contains("error"));
    else
        QCOMPARE(reply.value("error").toString(), error);
    // Compact JSON writes an object's keys in sorted order, so the text comparison does not depend
    // on the order of the message's keys.
    if (!args.isEmpty())
        QCOMPARE(QJsonDocument(reply.value("args").toObject()).toJson(QJsonDocument::Compact), args.toUtf8());
    // The presence of "jsonError" must match in both directions: rows whose JSON parses must not
    // carry it.
    QCOMPARE(reply.contains("jsonError"), jsonError);
    if (jsonError)
        QVERIFY(!reply.value("jsonError").toString().isEmpty());
}

void TestMessageFramework::envelopeOfVersion()
{
    // The name is sent upper-cased, and the reply is returned as text, so the test can check how
    // it is written, not only what it holds.
    const QString text = server->processManualMessage("VERSION");
    QVERIFY2(!text.contains(' ') && !text.contains('\n'), qPrintable(text)); // compact
    const QJsonObject reply = parse(text);
    // keys() comes back sorted, so this pins the exact key set: a successful version reply carries
    // no "error" and no "args".
    QCOMPARE(reply.keys(), (QStringList{"command", "locale", "port", "result", "time", "version", "wsPort"}));
    QCOMPARE(reply.value("command").toString(), QStringLiteral("version"));
    QCOMPARE(reply.value("version").toString(), QStringLiteral("1.2.0"));
    QCOMPARE(reply.value("port"), QJsonValue(6336));
    QVERIFY(text.contains(R"("port":6336)")); // an integer, not 6336.0
    QCOMPARE(reply.value("wsPort"), QJsonValue(1336));
    QCOMPARE(reply.value("locale").toString(), QStringLiteral("en_US"));
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // Keys in ascending order in the text itself.
    QVERIFY(text.indexOf("\"command\"") < text.indexOf("\"locale\""));
    QVERIFY(text.indexOf("\"result\"") < text.indexOf("\"time\""));

    const QString time = reply.value("time").toString();
    // The format is year.month.day-hour.minute.second.millis, each part with a fixed width.
    static const QRegularExpression format(R"(^\d{4}\.\d{2}\.\d{2}-\d{2}\.\d{2}\.\d{2}\.\d{3}$)");
    QVERIFY2(format.match(time).hasMatch(), qPrintable(time));
    const QDateTime stamp = QDateTime::fromString(time, "yyyy.MM.dd-hh.mm.ss.zzz");
    QVERIFY(stamp.isValid());
    // Within one minute of now.
    QVERIFY(qAbs(stamp.msecsTo(QDateTime::currentDateTime())) < 60000); // local time, not UTC
}

// "version" hands out its last answer again while nothing changed: a changed
// value must show at once, through the bridge and through the HTTP path's
// dispatch (which starts from an empty object).
void TestMessageFramework::versionFollowsItsValues()
{
    // Dispatches as the HTTP path does, starting from an empty result each time. A failed dispatch
    // yields an empty object, so the comparisons that follow fail visibly.
    const auto viaDispatch = [this] {
        QString action = QStringLiteral("version");
        QJsonObject result;
        QMap<QString, QString> args;
        const bool ok = server->processMessage(ReferrerHttp, action, result, QByteArray(), args);
        return ok ? result : QJsonObject();
    };
    const QJsonObject first = viaDispatch();
    QCOMPARE(first.value("port"), QJsonValue(6336));
    // A second call, with nothing changed, must give an identical answer.
    QCOMPARE(viaDispatch(), first);
    QCOMPARE(parse(server->processManualMessage("version")).value("port"), QJsonValue(6336));

    // Changing both ports through the context must show in the very next answer, not in the
    // earlier one handed out again.
    context->setHttpPort(7000);
    context->setWebSocketPort(7001);
    const QJsonObject changed = viaDispatch();
    QCOMPARE(changed.value("port"), QJsonValue(7000));
    QCOMPARE(changed.value("wsPort"), QJsonValue(7001));
    QCOMPARE(changed.value("command").toString(), QStringLiteral("version"));
    // The change replaces values; it adds or drops no keys.
    QCOMPARE(changed.size(), first.size());
    QCOMPARE(parse(server->processManualMessage("version")).value("port"), QJsonValue(7000));
    // The bridge's object (it carries the envelope too) leaves the next HTTP answer as it was.
    QCOMPARE(viaDispatch(), changed);
}

void TestMessageFramework::envelopeReplacesCommandKeysAndNeverCarriesNaN()
{
    // The test expects the oddvalues reply to hold non-finite numbers and a "time" of its own,
    // "mine". The envelope must write the non-finite numbers as null and set "time" itself.
    const QString text = server->processManualMessage("oddvalues");
    QJsonParseError error;
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Catches a bare nan, inf or infinity after a colon, in any case, which would make the text
    // invalid JSON even if some parser accepted it.
    static const QRegularExpression notJson(R"(:\s*-?(nan|inf|infinity)\b)",
                                           QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!notJson.match(text).hasMatch(), qPrintable(text));
    QVERIFY(reply.value("nan").isNull());
    QVERIFY(reply.value("inf").isNull());
    QVERIFY(reply.value("checked").isNull());
    // Finite values keep their exact form, and a whole number is written without a fraction.
    QVERIFY(text.contains(R"("half":0.5)"));
    QVERIFY(text.contains(R"("three":3)"));
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY(reply.value("time").toString() != QStringLiteral("mine"));
}

void TestMessageFramework::requiredArgumentTexts_data()
{
    QTest::addColumn<int>("referrer");
    QTest::addColumn<QString>("expected");
    // The HTTP text shows only the query example; a message referrer also gets the JSON example.
    QTest::newRow("http") << int(ReferrerHttp)
                          << "Please specify 'value' as an argument (e.g. 'needsvalue?value=XXX)";
    QTest::newRow("message") << int(ReferrerMessage)
                             << "Please specify 'value' as an argument (e.g. 'needsvalue?value=XXX or "
                                "{\"command\": \"needsvalue\", \"value\": \"XXX\"})";
}

void TestMessageFramework::requiredArgumentTexts()
{
    QFETCH(int, referrer);
    QFETCH(QString, expected);
    QJsonObject result;
    QMap<QString, QString> args{{"Value", "x"}}; // keys are exact: this is not "value"
    QString action = "NeedsValue";
    // Dispatch lower-cases the action in place, and the refusal still names the command.
    QVERIFY(!server->processMessage(Referrer(referrer), action, result, QByteArray(), args));
    QCOMPARE(action, QStringLiteral("needsvalue"));
    QCOMPARE(result.value("command").toString(), QStringLiteral("needsvalue"));
    QCOMPARE(result.value("error").toString(), expected);

    // An empty value counts as present.
    result = {};
    args = {{"value", ""}};
    QVERIFY(server->processMessage(Referrer(referrer), action, result, QByteArray(), args));
    // The command answers with the value it was given, here the empty string.
    QCOMPARE(result.value("value").toString(), QString());
}

void TestMessageFramework::argumentHelpers()
{
    // "x" is neither "id" nor "sn", so the helper refuses and names both.
    QJsonObject reply = server->processAnyMessage("needsidorsn?x=1", {});
    QCOMPARE(reply.value("error").toString(), QStringLiteral("Please specify any of 'id' or 'sn' as an argument"));
    // With both present, "id" is the one used.
    reply = server->processAnyMessage("needsidorsn?sn=AB&id=3", {});
    QCOMPARE(reply.value("used").toString(), QStringLiteral("id"));
    // An "sn" with an empty value is accepted, just as an empty "value" was above.
    reply = server->processAnyMessage("needsidorsn?sn=", {});
    QCOMPARE(reply.value("used").toString(), QStringLiteral("sn"));
    QCOMPARE(reply.value("result"), QJsonValue(true));

    QMap<QString, QString> args{{"B", "upper"}, {"b", "lower"}};
    QString name = "b";
    // Both "B" and "b" match. QMap orders "B" before "b", and the lookup returns the value of "B".
    QCOMPARE(HTWSCommand::argumentCaseInsensitive(args, name, "none"), QStringLiteral("upper"));
    name = "c";
    // When no key matches in any case, the default is returned.
    QCOMPARE(HTWSCommand::argumentCaseInsensitive(args, name, "none"), QStringLiteral("none"));

    // For a repeated name the later pair's value is kept, so three pairs give two entries.
    const QMap<QString, QString> described =
        HelperAccess::createArgs({{"node", "first"}, {"value", "v"}, {"node", "second"}});
    QCOMPARE(described.value("node"), QStringLiteral("second"));
    QCOMPARE(described.size(), 2);
}

void TestMessageFramework::registryTableWalk()
{
    // This server gets only the command table, without the test commands, so its command list must
    // match the table one for one.
    KelvoraDataServer plain(context, 0, 0, QString());
    const QList<KelvoraDataServer::CommandFactory>& table = KelvoraDataServer::commandTable();
    QVERIFY(!table.isEmpty());
    QCOMPARE(plain.commands.size(), table.size());
    QSet<QString> names;
    for (HTWSCommand* command : std::as_const(plain.commands)) {
        const QString className = QString::fromLatin1(command->metaObject()->className());
        QCOMPARE(command->name(), className.toLower()); // a class without Q_OBJECT would answer its base's name
        QVERIFY2(!names.contains(command->name()), qPrintable("registered twice: " + command->name()));
        names.insert(command->name());
        QVERIFY2(!command->getDescription().isEmpty(), qPrintable(command->name() + " has no description"));
        // Every registered command must be a DataServerCommand.
        QVERIFY2(qobject_cast<DataServerCommand*>(command), qPrintable(command->name()));
        // Reached by its class name in any case.
        const QJsonObject reply = plain.processAnyMessage(className.toUpper(), {});
        QCOMPARE(reply.value("command").toString(), command->name());
        QVERIFY2(!reply.value("error").toString().startsWith("Unsupported"), qPrintable(command->name()));
    }
    // "version" must be among the registered names.
    QVERIFY(names.contains("version"));
}

void TestMessageFramework::unregisteredNamesAreUnsupported_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("existingfiles") << "existingfiles";
    QTest::newRow("spectrumfrequencies") << "spectrumfrequencies";
    QTest::newRow("help") << "help";
}

void TestMessageFramework::unregisteredNamesAreUnsupported()
{
    QFETCH(QString, name);
    // The server is built from the command table alone; each name in the data table must be
    // refused by it.
    KelvoraDataServer plain(context, 0, 0, QString());
    const QJsonObject reply = plain.processAnyMessage(name, {});
    QCOMPARE(reply.value("error").toString(), unsupported(name));
    QCOMPARE(reply.value("result"), QJsonValue(false));
}

void TestMessageFramework::laterCommandOfTheSameNameWins()
{
    // A second "echo" that is a secret one: its arguments stop reaching the log.
    class LaterEcho : public SecretEcho
    {
    public:
        using SecretEcho::SecretEcho;
        // The name is upper case, yet a message "echo" is expected to reach this command.
        QString name() const override { return QStringLiteral("ECHO"); }
        bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&) override
        {
            result.insert("later", true);
            return true;
        }
    };
    // The command is appended after the registered echo, and updateCommandReference is called
    // before dispatching. The "later" key in the reply shows which echo answered.
    server->commands.append(new LaterEcho(server));
    server->updateCommandReference();
    QCOMPARE(server->processAnyMessage("echo", {}).value("later"), QJsonValue(true));
}

void TestMessageFramework::secretArgumentsNeverReachTheLog()
{
    capturedLog.clear();
    // Turns on the request debug category so arguments are logged at all, and resets the rules
    // afterwards so no other test is affected.
    QLoggingCategory::setFilterRules(QStringLiteral("kelvora.api.requests.debug=true"));
    // The previous handler is kept so it can be put back before the log is examined.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    server->processManualMessage("echo?note=visible-value");
    // The secret argument is sent once in the JSON form and once in the query form, so both paths
    // are covered.
    server->processManualMessage(R"({"command":"secretecho","password":"hunter2"})");
    server->processManualMessage("secretecho?password=hunter3");
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QString log = capturedLog.join('\n');
    QVERIFY2(log.contains("visible-value"), qPrintable(log)); // the log itself works
    // The secret command's name is still logged; only its arguments are kept out.
    QVERIFY2(log.contains("secretecho"), qPrintable(log));
    QVERIFY2(!log.contains("hunter2") && !log.contains("hunter3"), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestMessageFramework)
#include "tst_messageframework.moc"
