// The filter, storage-time, settings and system commands: value tables,
// secret and write-protected settings over HTTP, WebSocket and the page
// bridge, the settings' texts in the language a client asks for, the EDF
// player's path, links, quitting, screens and the account.
#include "commands/system/spectrumfrequencies.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "fakeapplicationcontext.h"
#include "historymemory.h"
#include "kelvoradataserver.h"
#include "kelvorasettings.h"
#include "languagecontext.h"
#include "metadescription.h"
#include "rawhttp.h"
#include "rawwebsocket.h"
#include "virtualdevicessettings.h"
#include "wsclient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

namespace {

// Chooses how send() delivers a message: an HTTP GET to the server's HTTP port, a text frame over
// the shared WsClient, or processManualMessage as the page bridge does. The data-driven tests loop
// over these values so that each row is checked on every path they list.
enum Via { Http, WebSocket, Bridge };

// Returns an empty array when the file cannot be opened, so a settings file that does not exist
// yet compares equal before and after. The tests use this to show that a refused write left the
// file byte for byte as it was.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compact JSON of a reply. It serves two purposes: it is the message QVERIFY2 prints on failure,
// and it is the text searched for secrets or folder paths that must appear nowhere in a reply.
QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A global, because a QtMessageHandler is a plain function pointer with no context to write into.
// userArgumentsNeverReachTheLog clears it before installing captureMessages.
QStringList capturedLog;

// Keeps every message whatever its type or category. The log test then looks for argument values
// in the joined text.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog.append(message);
}

// The four values getFilters fills. The defaulted == compares them as a whole, so a change to any
// one of them makes a comparison fail, including a change on the wrong core.
struct Filters
{
    float lpf, hpf, bsf, bsf2;
    bool operator==(const Filters&) const = default;
};

// Zero-initialised first, so a field that getFilters leaves untouched still compares as 0 rather
// than as garbage.
Filters filtersOf(DudedeCore* core)
{
    Filters f{};
    core->getFilters(f.lpf, f.hpf, f.bsf, f.bsf2);
    return f;
}

// The exact refusal text the server gives for a parsed value outside 0 to 100, with the given text
// quoted as sent. For example, rangeText("-1") ends in "'-1' given".
QString rangeText(const QString& value)
{
    return "Filter value should be between 0 (off) and 100 Hz, '" + value + "' given";
}

// The refusal for text that does not parse as a float at all. In the table it is used for words,
// commas and the empty value.
QString parseText(const QString& value)
{
    return "Could not parse '" + value + "' as float";
}

} // namespace

// Needed so that Via can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Via)

class TestSettingsCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void filterValues_data();
    void filterValues();
    void setFiltersRestoresTheDefaultsOfTheFirstCore();
    void storageTime_data();
    void storageTime();
    void getSettings_data();
    void getSettings();
    void setSettings_data();
    void setSettings();
    void setSettingsOutsideTheRange_data();
    void setSettingsOutsideTheRange();
    void setSettingsReadsTheTextAsItsType_data();
    void setSettingsReadsTheTextAsItsType();
    void setSettingsTakesJsonValuesAsTheirText_data();
    void setSettingsTakesJsonValuesAsTheirText();
    void textsOfSettingsComeBackAfterARestart();
    void refusedSettingInOneWriteWithOthers();
    void storageTimeWithinTheMemoryBudget();
    void settingsBodyForm();
    void playerFileStaysInTheDataFolder_data();
    void playerFileStaysInTheDataFolder();
    void playerFileIsNamedRelativeToTheDataFolder();
    void playerFileItCannotPlayIsStoredWithWhy_data();
    void playerFileItCannotPlayIsStoredWithWhy();
    void allSettingsLeaveSecretsOut();
    void allSettingsInTheAskedLanguage_data();
    void allSettingsInTheAskedLanguage();
    void openLink_data();
    void openLink();
    void closeQuitsThroughTheApplication();
    void screens();
    void userManage();
    void userArgumentsNeverReachTheLog();
    void gameManage();
    void spectrumFrequencies();

private:
    // Hands the message straight to processAnyMessage with an empty second argument, which skips
    // every transport. Tests that need HTTP, WebSocket or bridge behaviour use send() instead.
    QJsonObject ask(const QString& message) { return server->processAnyMessage(message, {}); }
    // Returns an empty object whenever no reply could be read or parsed, so the comparisons that
    // follow fail rather than crash.
    QJsonObject send(Via via, const QString& message);

    // These three are created in init and deleted in cleanup. Each test function and each data row
    // therefore gets a fresh context, settings, server and socket.
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    WsClient* client = nullptr;
};

void TestSettingsCommands::init()
{
    // Two cores, because the filter and storage-time tests address core(0) and core(1) separately
    // and expect the second to change alone.
    context = new FakeApplicationContext(2, false);
    QVERIFY(context->isValid());
    context->settings()->scramblerKey(); // made on first use: a secret to look for in replies
    // A non-empty key is needed for the later "reply does not contain the key" checks to mean
    // anything, since QString::contains with an empty string always matches.
    QVERIFY(!context->settings()->getScramblerKey().isEmpty());
    // The tests never assume a port number. After start() they read portHTTP and portWebSocket
    // from the server.
    server = new KelvoraDataServer(context, 0, 0, QString());
    QVERIFY(server->start());
    client = new WsClient;
    // send(WebSocket) and closeQuitsThroughTheApplication rely on this open client. Its texts list
    // only grows during a test.
    QVERIFY(client->open(quint16(server->portWebSocket())));
}

void TestSettingsCommands::cleanup()
{
    // Torn down in the reverse order of creation: the socket first, then the server, then the
    // context the server was built on.
    delete client;
    client = nullptr;
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
}

QJsonObject TestSettingsCommands::send(Via via, const QString& message)
{
    switch (via) {
    case Http: {
        // Query form: the values are percent-encoded on the way and decoded by the server.
        const qsizetype mark = message.indexOf('?');
        QByteArray target = "/" + message.left(mark).toUtf8();
        if (mark >= 0) {
            QStringList items;
            // The message is split on '&' before encoding, and each name and value is split at its
            // first '='. Both halves are then percent-encoded, so commas, slashes, spaces, control
            // and non-ASCII characters reach the server encoded. For example, "value=O1,O2,new" is
            // sent as "value=O1%2CO2%2Cnew".
            for (const QString& item : message.mid(mark + 1).split('&')) {
                const qsizetype eq = item.indexOf('=');
                items << QString::fromUtf8(QUrl::toPercentEncoding(item.left(eq))) + "=" +
                             QString::fromUtf8(QUrl::toPercentEncoding(item.mid(eq + 1)));
            }
            target += "?" + items.join('&').toUtf8();
        }
        // A body that is not a JSON object parses to an empty object.
        return QJsonDocument::fromJson(rawGet(quint16(server->portHTTP()), target).body).object();
    }
    case WebSocket: {
        // The number of texts is counted before sending, so the reply read afterwards is the first
        // one that arrived after this message and not an earlier answer.
        const int before = int(client->texts.size());
        client->send(message);
        if (!client->waitForTexts(before + 1))
            return {};
        return client->text(before);
    }
    case Bridge:
        // The bridge takes and returns plain text, so its answer is parsed here the same way as
        // the HTTP body.
        return QJsonDocument::fromJson(server->processManualMessage(message).toUtf8()).object();
    }
    // Reached only by a value outside the three enumerators. It keeps every path of the function
    // returning something.
    return {};
}

void TestSettingsCommands::filterValues_data()
{
    // An empty error column means the row is accepted with result true; otherwise the reply must
    // carry that exact error and result false.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("lpf 30") << "setlpf" << "30" << QString();
    // 0 is inside the range and switches the filter off rather than being refused.
    QTest::newRow("lpf 0 switches off") << "setlpf" << "0" << QString();
    QTest::newRow("hpf 100") << "sethpf" << "100" << QString();
    QTest::newRow("hpf 0.5") << "sethpf" << "0.5" << QString();
    QTest::newRow("bsf 60") << "setbsf" << "60" << QString();
    // Just above 100 Hz, so the upper bound is inclusive at 100 and exclusive above it.
    QTest::newRow("hpf 100.5") << "sethpf" << "100.5" << rangeText("100.5");
    QTest::newRow("hpf -1") << "sethpf" << "-1" << rangeText("-1");
    // "1e3" parses as 1000, so it gets the range text and not the parse text.
    QTest::newRow("lpf 1e3") << "setlpf" << "1e3" << rangeText("1e3");
    QTest::newRow("hpf abc") << "sethpf" << "abc" << parseText("abc");
    // A decimal comma is not read as a fraction. "1,5" and "1,500" are both parse failures, not
    // 1.5 or 1500.
    QTest::newRow("hpf 1,5") << "sethpf" << "1,5" << parseText("1,5");
    QTest::newRow("lpf 1,500") << "setlpf" << "1,500" << parseText("1,500");
    QTest::newRow("lpf empty") << "setlpf" << "" << parseText("");
    // "nan", "inf" and "-inf" parse as floats, yet are answered with the range text. Parsing comes
    // before the range check, and these values do not pass the range check.
    QTest::newRow("lpf nan") << "setlpf" << "nan" << rangeText("nan");
    QTest::newRow("hpf inf") << "sethpf" << "inf" << rangeText("inf");
    QTest::newRow("bsf -inf") << "setbsf" << "-inf" << rangeText("-inf");
}

void TestSettingsCommands::filterValues()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    QFETCH(QString, error);

    // Each core gets different values, and the stored settings get a third set, so any leak into
    // the wrong core or any value copied from elsewhere shows up.
    DudedeCore* first = context->core(0);
    DudedeCore* second = context->core(1);
    first->setFilters(41, 3, 49, 7);
    second->setFilters(42, 4, 48, 8);
    KelvoraSettings* settings = context->settings();
    settings->setLPF(11);
    settings->setHPF(12);
    settings->setBSF(13);
    const Filters firstBefore = filtersOf(first);
    const Filters secondBefore = filtersOf(second);

    // node=1 addresses the second core, index 1, which is the one expected to change below.
    const QJsonObject reply = ask(command + "?node=1&value=" + value);
    QCOMPARE(reply.value("error").toString(), error);
    // The result is true exactly when no error text is expected.
    QCOMPARE(reply.value("result"), QJsonValue(error.isEmpty()));
    QCOMPARE(filtersOf(first), firstBefore); // another node never changes
    const Filters after = filtersOf(second);
    // On refusal, neither the second core nor any of the three stored settings may have moved from
    // what was set above.
    if (!error.isEmpty()) {
        QCOMPARE(after, secondBefore);
        QCOMPARE(settings->getLPF(), 11.0f);
        QCOMPARE(settings->getHPF(), 12.0f);
        QCOMPARE(settings->getBSF(), 13.0f);
        return;
    }
    // Worked example: "sethpf" with "0.5" on a second core holding {42, 4, 48, 8} gives {42, 0.5,
    // 48, 8}. The stored HPF becomes 0.5 while LPF stays 11 and BSF stays 13.
    const float v = value.toFloat();
    Filters expected = secondBefore;
    // The command name picks which single field of the expected filters, and which stored setting,
    // must now hold the value.
    if (command == "setlpf") {
        expected.lpf = v;
        QCOMPARE(settings->getLPF(), v);
    } else if (command == "sethpf") {
        expected.hpf = v;
        QCOMPARE(settings->getHPF(), v);
    } else {
        expected.bsf = v;
        QCOMPARE(settings->getBSF(), v);
    }
    QCOMPARE(after, expected);
}

void TestSettingsCommands::setFiltersRestoresTheDefaultsOfTheFirstCore()
{
    // Both cores and BSF2 start away from the values the command answers, so each field of the
    // reply and of the cores can be told apart.
    context->core(0)->setFilters(10, 1, 60, 25);
    context->core(1)->setFilters(11, 1, 60, 25);
    context->settings()->setBSF2(25);

    // The reply and core(0) receive 40, 2, 50 and 0 even though node=1 was named, while core(1)
    // keeps 11, 1, 60, 25. The stored BSF2 and LPF are reset to match.
    QJsonObject reply = ask("setfilters?node=1");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("LPF"), QJsonValue(40));
    QCOMPARE(reply.value("HPF"), QJsonValue(2));
    QCOMPARE(reply.value("BSF"), QJsonValue(50));
    QCOMPARE(reply.value("BSF2"), QJsonValue(0));
    QCOMPARE(filtersOf(context->core(0)), (Filters{40, 2, 50, 0}));
    QCOMPARE(filtersOf(context->core(1)), (Filters{11, 1, 60, 25}));
    QCOMPARE(context->settings()->getBSF2(), 0.0f);
    QCOMPARE(context->settings()->getLPF(), 40.0f);

    // getfilters with node=1 reads core(1) and so still sees its untouched 11 and 25. With two
    // cores, node=2 lies past the end and gets the node error.
    reply = ask("getfilters?node=1");
    QCOMPARE(reply.value("LPF"), QJsonValue(11));
    QCOMPARE(reply.value("BSF2"), QJsonValue(25));
    QCOMPARE(ask("getfilters?node=2").value("error").toString(), QStringLiteral("This node index does not exist"));
}

void TestSettingsCommands::storageTime_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("3600") << "3600" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("3601") << "3601" << false;
    QTest::newRow("12.5") << "12.5" << false;
    QTest::newRow("text") << "ten" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSettingsCommands::storageTime()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    // Captured before the request so that a refusal can be shown to have left the second core as
    // it was.
    const int before = context->core(1)->getStorageTimeSeconds();
    // No node argument: the storage time applies to every core at once.
    const QJsonObject reply = ask("setdatastoragetime?value=" + value);
    QCOMPARE(reply.value("result"), QJsonValue(accepted));
    if (accepted) {
        QVERIFY(!reply.contains("error"));
        // Both cores, not just one, must now hold the accepted number.
        for (int slot = 0; slot < 2; ++slot)
            QCOMPARE(context->core(slot)->getStorageTimeSeconds(), value.toInt());
        // The getter echoes the same number as a JSON integer.
        QCOMPARE(ask("getdatastoragetime").value("storageTime"), QJsonValue(value.toInt()));
    } else {
        QCOMPARE(reply.value("error").toString(), QStringLiteral("Provide a number between 1 and 3600 seconds"));
        QCOMPARE(context->core(1)->getStorageTimeSeconds(), before);
    }
}

void TestSettingsCommands::getSettings_data()
{
    // Each row is sent over all three transports, and secrets are looked for in every reply.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("result");
    // The value is compared as compact JSON so its JSON type is checked too: 40 as a number, false
    // as a bool, and a quoted string for text and enumerations.
    QTest::addColumn<QString>("value"); // compact JSON of "value"; empty: none
    QTest::addColumn<bool>("error");

    QTest::newRow("float") << "LPF" << true << "40" << false;
    QTest::newRow("float with a fraction") << "HPF" << true << "0.1" << false;
    QTest::newRow("bool") << "ServiceAppMode" << true << "false" << false;
    QTest::newRow("text") << "FavoriteDevice" << true << "\"Kelvora-8 (X1)\"" << false;
    QTest::newRow("enumeration") << "Language" << true << R"("en_US")" << false;
    QTest::newRow("write-protected is readable") << "UserGuid" << true << R"("guid-1")" << false;
    // Reading is case-sensitive for ordinary keys. "lpf" gets result false with no error, while a
    // secret in any case is refused with an error.
    QTest::newRow("other letter case") << "lpf" << false << QString() << false;
    QTest::newRow("no such setting") << "NoSuchSetting" << false << QString() << false;
    // A secret is answered false with an error and no value. The loop also checks that its text
    // appears nowhere in the reply.
    QTest::newRow("secret account data") << "Hashed" << false << QString() << true;
    QTest::newRow("secret key") << "ScramblerKey" << false << QString() << true;
    QTest::newRow("secret token") << "RemoteAccessToken" << false << QString() << true;
    QTest::newRow("secret in other case") << "remoteaccesstoken" << false << QString() << true;
}

void TestSettingsCommands::getSettings()
{
    QFETCH(QString, key);
    QFETCH(bool, result);
    QFETCH(QString, value);
    QFETCH(bool, error);

    KelvoraSettings* settings = context->settings();
    // Known values are set so that the expected JSON in the table is fixed. Both secret texts
    // start with "hidden-", so a search for that prefix catches a leak of either.
    settings->setHPF(0.1f);
    settings->setFavoriteDevice("Kelvora-8 (X1)");
    settings->setLanguage(BaseKelvoraSettings::en_US);
    settings->setUserGuid("guid-1");
    settings->setHashed("hidden-users");
    settings->setRemoteAccessToken("hidden-token");

    for (Via via : {Http, WebSocket, Bridge}) {
        const QJsonObject reply = send(via, "getsettings?key=" + key);
        const QString all = text(reply);
        QVERIFY2(reply.value("result") == QJsonValue(result), qPrintable(all));
        // No reply, whatever the key, may contain a hidden secret or the scrambler key made in
        // init.
        QVERIFY2(!all.contains("hidden-") && !all.contains(settings->getScramblerKey()), qPrintable(all));
        QCOMPARE(reply.contains("error"), error);
        if (value.isEmpty())
            QVERIFY(!reply.contains("value"));
        else
            QCOMPARE(QJsonDocument(QJsonArray{reply.value("value")}).toJson(QJsonDocument::Compact),
                     "[" + value.toUtf8() + "]");
    }
    // Without a key, getsettings answers false yet carries no error field.
    QCOMPARE(ask("getsettings").value("result"), QJsonValue(false));
    QVERIFY(!ask("getsettings").contains("error"));
}

void TestSettingsCommands::setSettings_data()
{
    // For each transport: an ordinary key in either case is accepted, a secret is refused in any
    // case, and a write-protected key is accepted only from the bridge (the accepted column is via
    // == Bridge).
    QTest::addColumn<Via>("via");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted");

    for (Via via : {Http, WebSocket, Bridge}) {
        const char* name = via == Http ? "http" : via == WebSocket ? "websocket" : "bridge";
        QTest::addRow("%s plain", name) << via << "MeditationChannels" << true;
        QTest::addRow("%s plain in other case", name) << via << "meditationchannels" << true;
        for (const char* secret : {"Hashed", "ScramblerKey", "RemoteAccessToken", "remoteAccessToken"})
            QTest::addRow("%s secret %s", name, secret) << via << secret << false;
        for (const char* protectedName : {"TessarineServer", "UserGuid", "CustomAlgorithms", "CloudServiceUrl",
                                          "tessarineserver"})
            QTest::addRow("%s write-protected %s", name, protectedName) << via << protectedName << (via == Bridge);
    }
}

void TestSettingsCommands::setSettings()
{
    QFETCH(Via, via);
    QFETCH(QString, key);
    QFETCH(bool, accepted);

    KelvoraSettings* settings = context->settings();
    // getPropertyByName must also resolve the lower-case keys of the table, such as
    // "tessarineserver" and "remoteAccessToken", or the QVERIFY stops the row.
    MetaDescription* setting = settings->getPropertyByName(key);
    QVERIFY(setting);
    const QString before = setting->textValue();
    const QString scramblerKey = settings->getScramblerKey();
    // The value is picked from the key's name. Keys containing "Url" or "server" in any case get a
    // web address and all others get a channel list, so a protected server key is offered a
    // plausible replacement.
    const QString value = key.contains("Url", Qt::CaseInsensitive) || key.contains("server", Qt::CaseInsensitive)
                              ? QStringLiteral("https://elsewhere.example/")
                              : QStringLiteral("O1,O2,new");
    const QJsonObject reply = send(via, "setsettings?key=" + key + "&value=" + value);
    QVERIFY2(reply.value("result") == QJsonValue(accepted), qPrintable(text(reply)));
    QCOMPARE(reply.contains("error"), !accepted);
    // An accepted write stores the text exactly as sent; a refused one leaves the earlier text.
    QCOMPARE(setting->textValue(), accepted ? value : before);
    // The scrambler key made in init never changes, not even in rows that named ScramblerKey
    // directly.
    QCOMPARE(settings->getScramblerKey(), scramblerKey);
}

void TestSettingsCommands::setSettingsOutsideTheRange_data()
{
    QTest::addColumn<QString>("request");
    // Out-of-range numbers are not refused. They are held at the nearest end, stored, and answered
    // with the stored value plus a note naming the setting's range.
    QTest::addColumn<QString>("stored"); // the "value" answered, as compact JSON; empty: none
    QTest::addColumn<QString>("note");   // empty: no note

    // Example: MultipleDevices takes 1 to 4, so 7 is stored as 4 and the note quotes '7'.
    QTest::newRow("above the maximum") << "key=MultipleDevices&value=7" << "4"
                                       << "'MultipleDevices' takes values from 1 to 4: '7' was adjusted to 4";
    // The request says "bsf2" while the note says "BSF2", so the note uses the setting's own name
    // rather than the key as typed.
    QTest::newRow("below the minimum") << "key=bsf2&value=-5" << "0"
                                       << "'BSF2' takes values from 0 to 100: '-5' was adjusted to 0";
    QTest::newRow("fraction beyond the maximum") << "key=LPF&value=1000.5" << "1000"
                                                 << "'LPF' takes values from 0 to 1000: '1000.5' was adjusted to 1000";
    // inf is clamped to the maximum of 1000 rather than refused.
    QTest::newRow("infinity") << "key=HPF&value=inf" << "1000"
                              << "'HPF' takes values from 0 to 1000: 'inf' was adjusted to 1000";
    QTest::newRow("minus infinity") << "key=SpectrumWindowOverlapSeconds&value=-inf" << "0.1"
                                    << "'SpectrumWindowOverlapSeconds' takes values from 0.1 to 1: '-inf' was "
                                       "adjusted to 0.1";
    // type=virtualdevices routes the key to the virtual device settings, whose range here is 10 to
    // 2000.
    QTest::newRow("virtual device setting") << "key=GeneratorSamplingRate&value=5000&type=virtualdevices" << "2000"
                                            << "'GeneratorSamplingRate' takes values from 10 to 2000: '5000' was "
                                               "adjusted to 2000";
    // Values inside the range, or exactly at the maximum, come back with neither a value nor a
    // note.
    QTest::newRow("inside the range") << "key=MultipleDevices&value=3" << "" << "";
    QTest::newRow("at the maximum") << "key=LPF&value=1000" << "" << "";
}

void TestSettingsCommands::setSettingsOutsideTheRange()
{
    QFETCH(QString, request);
    QFETCH(QString, stored);
    QFETCH(QString, note);
    // The same request is sent over every transport. Each clamps to the same stored value, so each
    // answer is identical.
    for (Via via : {Http, WebSocket, Bridge}) {
        const QJsonObject reply = send(via, "setsettings?" + request);
        // Stored, so the answer stays true; it says what was stored.
        QVERIFY2(reply.value("result") == QJsonValue(true), qPrintable(text(reply)));
        QVERIFY(!reply.contains("error"));
        // Going through toVariant().toString() makes the number 4 compare as "4" and 0.1 as "0.1"
        // against the table text.
        QCOMPARE(reply.contains("value") ? reply.value("value").toVariant().toString() : QString(), stored);
        QCOMPARE(reply.value("note").toString(), note);
    }
    if (!stored.isEmpty()) {
        const bool virtualDevices = request.contains("virtualdevices");
        OvSettings* target = virtualDevices ? static_cast<OvSettings*>(context->virtualDevicesSettings())
                                            : static_cast<OvSettings*>(context->settings());
        // The key is taken from the first '&' section, after its '='. For "key=bsf2&value=-5" that
        // gives "bsf2", which getPropertyByName then resolves.
        const QString key = request.section('&', 0, 0).section('=', 1);
        QCOMPARE(target->getPropertyByName(key)->textValue(), stored);
    }
}

namespace {

// The refusal text for a boolean setting, quoting the given text. For example, boolError("UseFIR",
// "off") ends in "not 'off'".
QString boolError(const QString& name, const QString& given)
{
    return "Setting '" + name + "' takes true, false, 1 or 0, not '" + given + "'";
}

// The clamp note. adjustedNote("HPFOrder", "1 to 1001", "4294967796", "1001") gives "'HPFOrder'
// takes values from 1 to 1001: '4294967796' was adjusted to 1001".
QString adjustedNote(const QString& name, const QString& range, const QString& given, const QString& stored)
{
    return "'" + name + "' takes values from " + range + ": '" + given + "' was adjusted to " + stored;
}

} // namespace

void TestSettingsCommands::setSettingsReadsTheTextAsItsType_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("result");
    // For refused rows, the stored column holds the setting's starting text in the fake context,
    // since a refusal must leave it unchanged.
    QTest::addColumn<QString>("stored"); // the setting's text afterwards (for a refusal: as before)
    QTest::addColumn<QString>("note");   // with result true; empty: none
    QTest::addColumn<QString>("error");  // with result false

    // Whole numbers past 32 bits are held at the nearest end of the range, not wrapped.
    QTest::newRow("int past 2^32 above the range")
        << "HPFOrder" << "4294967796" << true << "1001" << adjustedNote("HPFOrder", "1 to 1001", "4294967796", "1001")
        << QString();
    // 4294967346 is 2^32 + 50. Cut to 32 bits it would be 50, which lies inside 1 to 90. The
    // expected 90 shows the full number is compared with the range.
    QTest::newRow("int past 2^32 that would wrap into the range")
        << "MemoryBudgetPercent" << "4294967346" << true << "90"
        << adjustedNote("MemoryBudgetPercent", "1 to 90", "4294967346", "90") << QString();
    // 2147483648 is one past the largest 32-bit int, and the row below is one below the smallest.
    // They clamp to 1001 and to 1 respectively.
    QTest::newRow("int just past the int maximum")
        << "HPFOrder" << "2147483648" << true << "1001" << adjustedNote("HPFOrder", "1 to 1001", "2147483648", "1001")
        << QString();
    QTest::newRow("int just below the int minimum")
        << "HPFOrder" << "-2147483649" << true << "1" << adjustedNote("HPFOrder", "1 to 1001", "-2147483649", "1")
        << QString();
    // Too large even for 64 bits, yet still clamped to the maximum rather than refused as
    // unreadable.
    QTest::newRow("int past 64 bits")
        << "LPFOrder" << "99999999999999999999" << true << "1001"
        << adjustedNote("LPFOrder", "1 to 1001", "99999999999999999999", "1001") << QString();
    // Found in the virtual device settings because the application settings have no such key. The
    // test then appends type=virtualdevices.
    QTest::newRow("virtual device int past 2^32")
        << "GeneratorSamplingRate" << "4294967396" << true << "2000"
        << adjustedNote("GeneratorSamplingRate", "10 to 2000", "4294967396", "2000") << QString();
    // A fraction is not rounded into an integer setting: whole numbers only, as before, with a clear text.
    QTest::newRow("int given a fraction")
        << "HPFOrder" << "4.7" << false << "4" << QString()
        << "Setting 'HPFOrder' takes a whole number from 1 to 1001, not '4.7'";
    // A word given to an integer setting is refused with the whole-number text, and the setting
    // keeps its starting 1.
    QTest::newRow("int given a word")
        << "MultipleDevices" << "two" << false << "1" << QString()
        << "Setting 'MultipleDevices' takes a whole number from 1 to 4, not 'two'";
    // Booleans: true, false, 1, 0 in any case with blanks around; nothing else.
    for (const char* word : {"abc", "no", "off", "yes", "2"})
        QTest::addRow("bool given '%s'", word) << "UseFIR" << word << false << "false" << QString()
                                               << boolError("UseFIR", word);
    // Any word other than true, false, 1 or 0 is refused for a boolean. Words such as "no", "off",
    // "yes" or "maybe" are not read as booleans.
    QTest::newRow("bool given maybe") << "AdvancedSettings" << "maybe" << false << "false" << QString()
                                      << boolError("AdvancedSettings", "maybe");
    // The empty value is not false: it is refused like any other unreadable text.
    QTest::newRow("bool given nothing") << "UseFIR" << "" << false << "false" << QString() << boolError("UseFIR", "");
    // " False " is accepted as false, so surrounding blanks are dropped and the letter case
    // ignored. No note follows, because no value was adjusted.
    QTest::newRow("bool false in capitals with blanks")
        << "VisualAntialiasing" << " False " << true << "false" << QString() << QString();
    // Not a number is refused and the value kept; infinity goes to the nearest end.
    QTest::newRow("double given NaN")
        << "SpectrumWindowOverlapSeconds" << "NaN" << false << "0.2" << QString()
        << "Setting 'SpectrumWindowOverlapSeconds' takes a number from 0.1 to 1, not 'NaN'";
    QTest::newRow("float given nan") << "HPF" << "nan" << false << "2" << QString()
                                     << "Setting 'HPF' takes a number from 0 to 1000, not 'nan'";
    // Infinity, unlike NaN, is held at the nearest end (1) and reported with a note.
    QTest::newRow("double given Infinity")
        << "SpectrumWindowOverlapSeconds" << "Infinity" << true << "1"
        << adjustedNote("SpectrumWindowOverlapSeconds", "0.1 to 1", "Infinity", "1") << QString();
    // -1e400 lies beyond a double yet is still read as a very large negative number and clamped to
    // LPF's minimum of 0.
    QTest::newRow("float past the double range")
        << "LPF" << "-1e400" << true << "0" << adjustedNote("LPF", "0 to 1000", "-1e400", "0") << QString();
    QTest::newRow("float given a comma") << "LPF" << "1,5" << false << "40" << QString()
                                         << "Setting 'LPF' takes a number from 0 to 1000, not '1,5'";
    // Enumerations take only their listed keys, which the error names in order. The setting keeps
    // its ru_RU.
    QTest::newRow("enumeration given an unknown key")
        << "Language" << "de_DE" << false << "ru_RU" << QString()
        << "Setting 'Language' takes one of en_US, ru_RU, not 'de_DE'";
}

void TestSettingsCommands::setSettingsReadsTheTextAsItsType()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, result);
    QFETCH(QString, stored);
    QFETCH(QString, note);
    QFETCH(QString, error);

    KelvoraSettings* settings = context->settings();
    // A key the application settings do not know is looked up in the virtual device settings, and
    // the request then carries type=virtualdevices.
    const bool virtualDevices = settings->getPropertyByName(key) == nullptr;
    OvSettings* target = virtualDevices ? static_cast<OvSettings*>(context->virtualDevicesSettings())
                                        : static_cast<OvSettings*>(settings);
    MetaDescription* setting = target->getPropertyByName(key);
    QVERIFY(setting);
    const QString before = setting->textValue();
    const QString file = target->getFilepath();
    const QString request =
        "setsettings?key=" + key + "&value=" + value + (virtualDevices ? "&type=virtualdevices" : "");

    for (Via via : {Http, WebSocket, Bridge}) {
        // Each transport starts from the same starting text, so a value stored over one path does
        // not change what the next path answers.
        target->setTextValue(key, before);
        // The spy is made after the reset, so the reset's own change is not counted.
        QSignalSpy changed(target, &OvSettings::propertyChanged);
        // The file is read after the reset too, so the comparison covers only what the request
        // did.
        const QByteArray fileBefore = readFile(file);
        const QJsonObject reply = send(via, request);
        QVERIFY2(reply.value("result") == QJsonValue(result), qPrintable(text(reply)));
        QCOMPARE(setting->textValue(), stored);
        if (result) {
            QVERIFY2(!reply.contains("error"), qPrintable(text(reply)));
            QCOMPARE(reply.value("note").toString(), note);
            // Whenever a note is given, the reply's value must equal the text now stored.
            if (!note.isEmpty())
                QCOMPARE(reply.value("value").toVariant().toString(), stored);
        } else {
            QCOMPARE(reply.value("error").toString(), error);
            // A refusal carries neither a note nor a value, only the error.
            QVERIFY(!reply.contains("note") && !reply.contains("value"));
            // Nothing changed: no announcement, the file as it was.
            QCOMPARE(changed.size(), 0);
            QCOMPARE(readFile(file), fileBefore);
        }
    }
}

void TestSettingsCommands::setSettingsTakesJsonValuesAsTheirText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // JSON text
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("stored"); // the setting's text afterwards; for a refusal: as before
    QTest::addColumn<QString>("error");  // with result false; with result true the note, if any

    // %1 is filled with the kind of JSON value that cannot be read: "null", "an array" or "an
    // object".
    const QString notReadable = "Argument 'value' takes a text, a number, true or false, not %1";
    // A number or a boolean is taken as the text that writes it, for every kind of setting.
    QTest::newRow("number for a text") << "RecordLabels" << "12" << true << "12" << QString();
    QTest::newRow("true for a text") << "RecordLabels" << "true" << true << "true" << QString();
    QTest::newRow("decimal for a text") << "RecordLabels" << "0.5" << true << "0.5" << QString();
    // A JSON number is written back as plain text, so 1e6 is stored as "1000000" and not in
    // exponent form.
    QTest::newRow("exponent for a text") << "RecordLabels" << "1e6" << true << "1000000" << QString();
    QTest::newRow("number for a virtual device text") << "GeneratorChannelNames" << "14" << true << "14" << QString();
    QTest::newRow("number for a whole number") << "HPFOrder" << "12" << true << "12" << QString();
    // 3e0 is a whole number once written out, so an integer setting takes it as 3.
    QTest::newRow("exponent for a whole number") << "MultipleDevices" << "3e0" << true << "3" << QString();
    QTest::newRow("whole number past 32 bits")
        << "HPFOrder" << "4294967796" << true << "1001" << adjustedNote("HPFOrder", "1 to 1001", "4294967796", "1001");
    // The note quotes the given number written out in full, "-100000000000000000000", rather than
    // as "-1e20".
    QTest::newRow("whole number past 64 bits")
        << "MemoryBudgetPercent" << "-1e20" << true << "1"
        << adjustedNote("MemoryBudgetPercent", "1 to 90", "-100000000000000000000", "1");
    QTest::newRow("number for a virtual device number") << "GeneratorSamplingRate" << "500" << true << "500"
                                                        << QString();
    // Past what a double holds, a number is still the number written: held
    // at the nearest end of the setting's range, or kept as text.
    const QString googol400 = "1" + QString(400, '0');
    QTest::newRow("number past a double's range for a whole number")
        << "HPFOrder" << "1e400" << true << "1001" << adjustedNote("HPFOrder", "1 to 1001", googol400, "1001");
    QTest::newRow("number past a double's range for a number")
        << "LPF" << "-1e400" << true << "0" << adjustedNote("LPF", "0 to 1000", "-" + googol400, "0");
    // A text setting keeps all 401 digits, with nothing clamped and no note.
    QTest::newRow("number past a double's range for a text") << "RecordLabels" << "1e400" << true << googol400
                                                             << QString();
    QTest::newRow("boolean for a boolean") << "UseFIR" << "true" << true << "true" << QString();
    // The number 1 is taken as the boolean true.
    QTest::newRow("number for a boolean") << "UseFIR" << "1" << true << "true" << QString();
    QTest::newRow("decimal for a number") << "SpectrumWindowOverlapSeconds" << "0.25" << true << "0.25" << QString();
    // What the setting's type does not take is refused by that setting, with the value as given.
    QTest::newRow("boolean for a whole number")
        << "HPFOrder" << "true" << false << "" << "Setting 'HPFOrder' takes a whole number from 1 to 1001, not 'true'";
    QTest::newRow("fraction for a whole number")
        << "HPFOrder" << "4.5" << false << "" << "Setting 'HPFOrder' takes a whole number from 1 to 1001, not '4.5'";
    QTest::newRow("number for a boolean") << "UseFIR" << "2" << false << "" << boolError("UseFIR", "2");
    QTest::newRow("number for a choice")
        << "Language" << "7" << false << "" << "Setting 'Language' takes one of en_US, ru_RU, not '7'";
    // No value can be read from these: refused by the argument's name, nothing stored.
    QTest::newRow("null for a text") << "RecordLabels" << "null" << false << "" << notReadable.arg("null");
    QTest::newRow("array for a text") << "RecordLabels" << R"(["a","b"])" << false << "" << notReadable.arg("an array");
    QTest::newRow("object for a text") << "RecordLabels" << R"({"a":1})" << false << "" << notReadable.arg("an object");
    QTest::newRow("null for a virtual device text") << "GeneratorChannelNames" << "null" << false << ""
                                                    << notReadable.arg("null");
    QTest::newRow("null for a number") << "HPFOrder" << "null" << false << "" << notReadable.arg("null");
    QTest::newRow("array for a boolean") << "UseFIR" << "[true]" << false << "" << notReadable.arg("an array");
}

// Over WebSocket and from the page bridge a JSON value of any kind is taken
// as its text or refused by name: never answered true with the value erased.
void TestSettingsCommands::setSettingsTakesJsonValuesAsTheirText()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, result);
    QFETCH(QString, stored);
    QFETCH(QString, error);

    KelvoraSettings* settings = context->settings();
    const bool virtualDevices = settings->getPropertyByName(key) == nullptr;
    OvSettings* target = virtualDevices ? static_cast<OvSettings*>(context->virtualDevicesSettings())
                                        : static_cast<OvSettings*>(settings);
    MetaDescription* setting = target->getPropertyByName(key);
    QVERIFY(setting);
    const QString before = setting->textValue();
    const QString message = QString(R"({"command":"setsettings","key":"%1","value":%2%3})")
                                .arg(key, value, virtualDevices ? R"(,"type":"virtualdevices")" : "");
    // HTTP is left out because a query string cannot carry JSON types.
    for (Via via : {WebSocket, Bridge}) {
        target->setTextValue(key, before);
        const QByteArray fileBefore = readFile(target->getFilepath());
        const QJsonObject reply = send(via, message);
        QVERIFY2(reply.value("result") == QJsonValue(result), qPrintable(text(reply)));
        // The reply names the command it answers.
        QCOMPARE(reply.value("command").toString(), QStringLiteral("setsettings"));
        if (result) {
            QCOMPARE(setting->textValue(), stored);
            QVERIFY2(!reply.contains("error"), qPrintable(text(reply)));
            // For accepted rows, the error column holds the expected note.
            QCOMPARE(reply.value("note").toString(), error);
        } else {
            QCOMPARE(reply.value("error").toString(), error);
            QCOMPARE(setting->textValue(), before);
            // A refusal must leave the settings file exactly as it was.
            QCOMPARE(readFile(target->getFilepath()), fileBefore);
        }
    }
}

// What "setsettings" answered true for is what the settings hold after a
// restart: every character the settings file can keep comes back from it,
// and one it cannot keep is refused (an escape sequence, NUL) over every path.
void TestSettingsCommands::textsOfSettingsComeBackAfterARestart()
{
    KelvoraSettings* settings = context->settings();
    // Carriage returns, line feeds, a tab, DEL, U+0085 and a character outside the BMP. None of
    // these is refused, and all must survive a save and a reload.
    const QString kept = QStringLiteral("lab\r\nline\rtwo\tend \x7f\u0085\U0001F600");
    // Counting from 1, "lab" fills characters 1 to 3, so the first forbidden character, U+0001, is
    // character 4.
    const QString refusal = "Setting 'RecordLabels' takes no control characters but tab, line feed and carriage "
                            "return (its file could not keep them); character 4 is U+0001";
    for (Via via : {Http, WebSocket, Bridge}) {
        // Reset on every pass, so the accepted write over each transport really changes the value.
        settings->setRecordLabels(QStringLiteral("before"));
        // Query form: over HTTP percent-encoded, in a message as it is.
        QJsonObject reply = send(via, "setsettings?key=RecordLabels&value=" + kept);
        QVERIFY2(reply.value("result") == QJsonValue(true), qPrintable(text(reply)));
        // The value is read back through the same transport it was written through.
        QCOMPARE(send(via, "getsettings?key=RecordLabels").value("value").toString(), kept);
        // The NUL is appended as a QChar, separately from the literals around it. The refused text
        // carries U+0001, U+0002, an escape sequence and NUL.
        reply = send(via, QStringLiteral("setsettings?key=RecordLabels&value=lab\u0001\u0002\u001b[31m") + QChar(0)
                              + QStringLiteral("end"));
        QVERIFY2(reply.value("result") == QJsonValue(false), qPrintable(text(reply)));
        QCOMPARE(reply.value("error").toString(), refusal);
        // The refusal left the text stored by the accepted write of this pass.
        QCOMPARE(settings->getRecordLabels(), kept);

        // The next start reads the file the answers saved.
        KelvoraSettings restarted;
        QVERIFY(restarted.reload());
        // It must load the same file path, or the comparison below would read some other file.
        QCOMPARE(restarted.getFilepath(), settings->getFilepath());
        QCOMPARE(restarted.getRecordLabels(), kept);
    }
    // A JSON string with the same characters, over WebSocket.
    const QJsonObject reply = send(WebSocket, R"({"command":"setsettings","key":"RecordLabels","value":"a\u0001b"})");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(settings->getRecordLabels(), kept);
}

void TestSettingsCommands::refusedSettingInOneWriteWithOthers()
{
    // Three messages in one WebSocket write: the refusal between two changes
    // leaves its own setting alone and holds back neither of the others.
    KelvoraSettings* settings = context->settings();
    // true beforehand, so the refused "off" in the middle frame can be shown to have left it true.
    settings->setUseFIR(true);
    const quint16 port = quint16(server->portWebSocket());
    // A raw connection is used instead of WsClient so that all three frames go out in a single
    // write.
    RawHttpConnection connection(port);
    connection.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(port)));
    // 101 is the HTTP status that completes a WebSocket handshake.
    QCOMPARE(connection.readReply(10000, true).status, 101);
    connection.write(
        RawWebSocket::frame(RawWebSocket::Text, R"({"command":"setsettings","key":"HPFOrder","value":"4294967796"})") +
        RawWebSocket::frame(RawWebSocket::Text, R"({"command":"setsettings","key":"UseFIR","value":"off"})") +
        RawWebSocket::frame(RawWebSocket::Text, R"({"command":"setsettings","key":"MultipleDevices","value":"3"})"));
    QList<QJsonObject> replies;
    // Replies come one per frame, in the order the frames were sent.
    for (int i = 0; i < 3; ++i)
        replies << QJsonDocument::fromJson(connection.readFrame()).object();
    QCOMPARE(replies.at(0).value("note").toString(), adjustedNote("HPFOrder", "1 to 1001", "4294967796", "1001"));
    QCOMPARE(replies.at(1).value("result"), QJsonValue(false));
    QCOMPARE(replies.at(1).value("error").toString(), boolError("UseFIR", "off"));
    QCOMPARE(replies.at(2).value("result"), QJsonValue(true));
    // The clamped first write and the third write both took effect around the refusal.
    QCOMPARE(settings->getHPFOrder(), 1001);
    QCOMPARE(settings->getUseFIR(), true);
    QCOMPARE(settings->getMultipleDevices(), 3);
}

void TestSettingsCommands::storageTimeWithinTheMemoryBudget()
{
    // The generator runs on the second core only.
    context->virtualDevicesSettings()->setIsEnabled(true);
    context->virtualDevicesSettings()->setGeneratorSamplingRate(250);
    context->virtualDevicesSettings()->setGeneratorChannelNames("O1,O2");
    // node=1 starts the search and the device on the second core. QTRY polls for up to ten
    // seconds.
    QVERIFY(ask("startsearch?node=1").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("devicecount?node=1").value("deviceCount").toInt() >= 1, 10000);
    QVERIFY(ask("startdevice?node=1&id=0").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(context->core(1)->isDeviceStarted(), 10000);
    // A baseline of 10 seconds on every core, for the refusal below to be compared against.
    QVERIFY(ask("setdatastoragetime?value=10").value("result").toBool());

    // An 8 MiB limit, which the error reports as "8.0 MB". 3600 s × 2 channels × 250 Hz is
    // 1,800,000 samples, past what the limit allows.
    HistoryMemoryBudget::instance().setLimitBytes(8 * 1024 * 1024);
    const QJsonObject refused = ask("setdatastoragetime?value=3600");
    // Restored before any assertion, because a failing QCOMPARE returns from the function and
    // would otherwise leave the small limit in place.
    HistoryMemoryBudget::instance().setSharePercent(HistoryMemoryBudget::DefaultPercent);
    QCOMPARE(refused.value("result"), QJsonValue(false));
    const QString error = refused.value("error").toString();
    QVERIFY2(error.startsWith("The histories would need ") && error.contains("(3600 s x 2 channels x 250 Hz)")
                 && error.contains("more than the memory budget of 8.0 MB"),
             qPrintable(error));
    // All cores or none.
    for (int slot = 0; slot < 2; ++slot)
        QCOMPARE(context->core(slot)->getStorageTimeSeconds(), 10);
    // With the default share back in place, the same request now passes.
    QVERIFY(ask("setdatastoragetime?value=3600").value("result").toBool());
    QCOMPARE(context->core(1)->getStorageTimeSeconds(), 3600);
}

void TestSettingsCommands::settingsBodyForm()
{
    KelvoraSettings* settings = context->settings();
    VirtualDevicesSettings* virtualDevices = context->virtualDevicesSettings();
    // Each POST opens its own connection and sends the body as the value, with no value argument
    // in the query.
    const auto post = [this](const QByteArray& target, const QByteArray& body) {
        RawHttpConnection connection(quint16(server->portHTTP()));
        connection.write(requestBytes("POST", target, quint16(server->portHTTP()), {}, body));
        return QJsonDocument::fromJson(connection.readReply().body).object();
    };

    // The body is the value of an application setting, whatever "type" says.
    QJsonObject reply = post("/setsettings?key=GeneratorChannelNames&type=virtualdevices", "A,B");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(virtualDevices->getGeneratorChannelNames(), QStringLiteral("O1,O2"));
    // The same type argument with an application key is accepted, and the body lands in the
    // application settings.
    reply = post("/setsettings?key=MeditationChannels&type=virtualdevices", "Fp1,Fp2");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(settings->getMeditationChannels(), QStringLiteral("Fp1,Fp2"));
    // A body with no key names no setting and is refused.
    QCOMPARE(post("/setsettings", "Fp1").value("result"), QJsonValue(false));
    // Secrets and write-protected settings are refused in this form too.
    const QString scramblerKey = settings->getScramblerKey();
    // The body form gives secrets no way around the refusal: the scrambler key made in init stays.
    reply = post("/setsettings?key=ScramblerKey", "chosen-key");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(settings->getScramblerKey(), scramblerKey);
    reply = post("/setsettings?key=TessarineServer", "https://elsewhere.example/");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY(settings->getTessarineServer() != QStringLiteral("https://elsewhere.example/"));

    // Without a body: "type" chooses the virtual device settings.
    reply = ask("setsettings?key=GeneratorSamplingRate&value=500&type=VirtualDevices");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(virtualDevices->getGeneratorSamplingRate(), 500);
    // Neither a value argument nor a body: the request is answered with the missing-argument text.
    reply = ask("setsettings?key=GeneratorSamplingRate");
    QCOMPARE(reply.value("error").toString(), QStringLiteral("Provide 'key' and 'value'"));
    reply = ask("setsettings?key=NoSuchSetting&value=1");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), QStringLiteral("No setting 'NoSuchSetting' takes the value '1'"));
}

void TestSettingsCommands::playerFileStaysInTheDataFolder_data()
{
    // The placeholders are replaced with canonical paths in the test. The "-" in the stored column
    // avoids confusing an empty stored value with a refusal.
    QTest::addColumn<QString>("value");  // "<data>" stands for the data folder, "<home>" for the folder around it
    QTest::addColumn<QString>("stored"); // empty with a refusal; "-" for the empty value
    QTest::addColumn<QString>("reason"); // with a refusal: the reason given in parentheses

    QTest::newRow("relative name") << "rec.edf" << "<data>/rec.edf" << QString();
    QTest::newRow("in a subfolder") << "sub/rec.edf" << "<data>/sub/rec.edf" << QString();
    QTest::newRow("absolute inside") << "<data>/rec.edf" << "<data>/rec.edf" << QString();
    // Through a link that leads back into the data folder, the path is stored resolved to the
    // canonical path inside it.
    QTest::newRow("absolute through a link to the data folder") << "<home>/datalink/sub/rec.edf"
                                                                << "<data>/sub/rec.edf" << QString();
    QTest::newRow("empty switches off") << "" << "-" << QString();
    // '..' is refused by its presence in the name, even in an absolute path.
    QTest::newRow("up and out") << "../outside.edf" << QString() << "'..' in name";
    QTest::newRow("absolute with '..' typed") << "<data>/../outside.edf" << QString() << "'..' in name";
    // An absolute path elsewhere is refused for lying outside, not for a '..' nobody typed.
    QTest::newRow("absolute outside") << "/etc/passwd" << QString() << "the file lies outside it";
    QTest::newRow("existing file beside the data folder") << "<home>/outside.edf" << QString()
                                                          << "the file lies outside it";
    // "link" inside the data folder points to the folder around it, so a path through it leads out
    // and is refused.
    QTest::newRow("absolute through a link out of the folder") << "<data>/link/rec.edf" << QString()
                                                               << "path leads out of the folder";
    QTest::newRow("link out of the folder") << "link/rec.edf" << QString() << "path leads out of the folder";
    // A backslash is refused as such, before any '..' behind it is considered.
    QTest::newRow("backslashes") << "..\\outside.edf" << QString() << "backslash in name";
}

void TestSettingsCommands::playerFileStaysInTheDataFolder()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QFETCH(QString, reason);

    // Canonical paths are used so that expected values match what the server stores once links in
    // the temporary folders are resolved.
    const QString data = QFileInfo(context->dataFolder()).canonicalFilePath();
    const QString home = QFileInfo(context->folder()).canonicalFilePath();
    QDir(data).mkpath("sub");
    // data/link leads to the folder around the data folder; home/datalink leads back into the data
    // folder.
    QVERIFY(QFile::link(context->folder(), data + "/link"));
    QVERIFY(QFile::link(data, home + "/datalink"));
    // An empty file beside the data folder, so the "existing file" row names a file that is really
    // there.
    QFile outside(home + "/outside.edf");
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    value.replace("<data>", data).replace("<home>", home);
    stored.replace("<data>", data);
    VirtualDevicesSettings* virtualDevices = context->virtualDevicesSettings();
    // A known starting path, for refusals to be checked against.
    virtualDevices->setEDFPath(data + "/before.edf");

    // Over WebSocket and from the bridge alike; the key in any case.
    for (Via via : {WebSocket, Bridge}) {
        const QJsonObject reply = send(via, "setsettings?type=virtualdevices&key=edfpath&value=" + value);
        // The result is true exactly when the row names something to store.
        QVERIFY2(reply.value("result") == QJsonValue(!stored.isEmpty()), qPrintable(text(reply)));
        if (stored.isEmpty()) {
            QCOMPARE(reply.value("error").toString(),
                     "EDFPath must name a file inside the data folder (" + reason + ")");
            QCOMPARE(virtualDevices->getEDFPath(), data + "/before.edf");
        } else {
            // "-" means the empty value, which is stored as an empty path.
            QCOMPARE(virtualDevices->getEDFPath(), stored == "-" ? QString() : stored);
        }
    }
}

// The player's file is named as every answer names files: relative to the
// data folder, whatever the setting holds, so no answer tells where the
// user's folders lie.
void TestSettingsCommands::playerFileIsNamedRelativeToTheDataFolder()
{
    const QString data = QFileInfo(context->dataFolder()).canonicalFilePath();
    const QString home = QFileInfo(context->folder()).canonicalFilePath();
    VirtualDevicesSettings* virtualDevices = context->virtualDevicesSettings();
    const auto answered = [this]() {
        const QJsonObject reply = send(Http, "getallsettings");
        for (const QJsonValue& v : reply.value("virtualDeviceSettings").toArray()) {
            if (v.toObject().value("name").toString() == QLatin1String("EDFPath")) {
                const QString all = text(reply);
                return std::make_pair(v.toObject().value("value").toString(), all);
            }
        }
        return std::make_pair(QStringLiteral("<none>"), QString());
    };
    // Pairs of what the setting holds and what the answer must name. Examples: data/sub/two.edf is
    // named "sub/two.edf", a file beside the data folder is named "../outside.edf", and relative
    // or empty values are named as held.
    const QList<std::pair<QString, QString>> cases = {
        {data + "/one.edf", "one.edf"},
        {data + "/sub/two.edf", "sub/two.edf"},
        {context->dataFolder() + "three.edf", "three.edf"}, // as the program names the folder
        {home + "/outside.edf", "../outside.edf"},          // as the settings file may still hold one
        {"four.edf", "four.edf"},
        {"", ""},
    };
    for (const auto& [held, named] : cases) {
        virtualDevices->setEDFPath(held);
        const auto [value, all] = answered();
        QCOMPARE(value, named);
        // The home folder's path appears nowhere in the reply, whatever the setting holds.
        QVERIFY2(!all.contains(home), qPrintable(all));
    }
    // The name answered is taken back as the same file.
    virtualDevices->setEDFPath(data + "/sub/two.edf");
    // The relative name the answer gave is sent back and resolved to the same absolute file.
    QVERIFY(send(Http, "setsettings?type=virtualdevices&key=EDFPath&value=" + answered().first).value("result").toBool());
    QCOMPARE(virtualDevices->getEDFPath(), data + "/sub/two.edf");
}

void TestSettingsCommands::playerFileItCannotPlayIsStoredWithWhy_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("note"); // empty: none

    // Each note starts with this prefix and names the file relative to the data folder, followed
    // by the reason.
    const QString cannot = QStringLiteral("The EDF player cannot use ");
    QTest::newRow("a file it plays") << "good.edf" << QString();
    QTest::newRow("no such file") << "gone.edf" << cannot + "gone.edf: there is no such file";
    QTest::newRow("a folder") << "sub" << cannot + "sub: it is a folder";
    QTest::newRow("a few words") << "words.edf"
                                 << cannot + "words.edf: not a readable EDF/BDF file: it is too short for an "
                                             "EDF/BDF header (code -5)";
    QTest::newRow("a page of text") << "sub/page.edf"
                                    << cannot + "sub/page.edf: not a readable EDF/BDF file: its header or its "
                                                "size breaks the format (code -3)";
    // The empty value switches the player off and is stored with no note.
    QTest::newRow("empty switches off") << "" << QString();
}

// What the player makes of the file is said where the file is chosen: the
// search that leaves the player out says nothing to a client.
void TestSettingsCommands::playerFileItCannotPlayIsStoredWithWhy()
{
    QFETCH(QString, value);
    QFETCH(QString, note);

    const QString data = QFileInfo(context->dataFolder()).canonicalFilePath();
    QDir(data).mkpath("sub");
    {
        // One channel at 250 Hz with 500 samples of 1.0, closed before the request, so "good.edf"
        // is a complete file the player can use.
        EDFWriter writer(data + "/good.edf", QList<QString>{"O1"}, 250.0, {}, {});
        QVERIFY(writer.isFileOpen());
        QVERIFY(writer.writeData(QList<QList<float>>(1, QList<float>(500, 1.0f))));
        QVERIFY(writer.close());
    }
    // Two unreadable files: a short line of text, and 600 'x' bytes in the subfolder.
    for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"words.edf", "not a recording"},
                                      {"sub/page.edf", QByteArray(600, 'x')}}) {
        QFile file(data + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    const QJsonObject reply = send(Http, "setsettings?type=virtualdevices&key=EDFPath&value=" + value);
    // Every row is stored with result true; a file the player cannot use is explained in the note,
    // not refused.
    QVERIFY2(reply.value("result").toBool(), qPrintable(text(reply)));
    QCOMPARE(reply.value("note").toString(), note);
    // The setting holds the absolute path inside the data folder, while the reply names only the
    // relative one.
    QCOMPARE(context->virtualDevicesSettings()->getEDFPath(), value.isEmpty() ? QString() : data + "/" + value);
    // Not even the note may reveal where the data folder lies.
    QVERIFY2(!text(reply).contains(data), qPrintable(text(reply)));
}

void TestSettingsCommands::allSettingsLeaveSecretsOut()
{
    context->settings()->setRemoteAccessToken("hidden-token");
    const QJsonObject reply = send(Http, "getallsettings");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QStringList names;
    // Names are collected from both lists, and each list must be non-empty for the absence checks
    // to mean anything.
    for (const char* list : {"settings", "virtualDeviceSettings"}) {
        const QJsonArray array = reply.value(list).toArray();
        QVERIFY(!array.isEmpty());
        for (const QJsonValue& v : array)
            names << v.toObject().value("name").toString();
    }
    QVERIFY(names.contains("LPF"));
    QVERIFY(names.contains("GeneratorSamplingRate"));
    // The three secret settings are left out by name, and their values appear nowhere in the
    // reply.
    for (const char* secret : {"Hashed", "ScramblerKey", "RemoteAccessToken"})
        QVERIFY2(!names.contains(secret), secret);
    const QString all = text(reply);
    QVERIFY(!all.contains("hidden-token") && !all.contains(context->settings()->getScramblerKey()));
}

void TestSettingsCommands::allSettingsInTheAskedLanguage_data()
{
    QTest::addColumn<Via>("via");
    QTest::addColumn<QString>("message");
    // The expected texts of VisualYScale in the language asked for. An empty name marks a language
    // the program does not carry, which must be refused.
    QTest::addColumn<QString>("name");     // "nameTranslated" of VisualYScale; empty: refused
    QTest::addColumn<QString>("category"); // its "categoryTranslated"
    QTest::addColumn<QString>("unit");     // its "suffixTranslated"
    for (Via via : {Http, WebSocket}) {
        const char* tag = via == Http ? "http" : "websocket";
        // With no language argument, the answer uses the program's current language, which the
        // test sets to ru_RU.
        QTest::addRow("%s: the program's own language", tag)
            << via << "getallsettings" << "Масштаб амплитуды" << "Интерфейс" << "мкВ/мм";
        QTest::addRow("%s: en_US", tag) << via << "getallsettings?language=en_US" << "Amplitude scale" << "Interface"
                                        << "µV/mm";
        // "en", "en-US" and "en_US" all give the English texts.
        QTest::addRow("%s: en", tag) << via << "getallsettings?language=en" << "Amplitude scale" << "Interface"
                                     << "µV/mm";
        QTest::addRow("%s: en-US", tag) << via << "getallsettings?language=en-US" << "Amplitude scale" << "Interface"
                                        << "µV/mm";
        QTest::addRow("%s: ru_RU, the program's own", tag)
            << via << "getallsettings?language=ru_RU" << "Масштаб амплитуды" << "Интерфейс" << "мкВ/мм";
        QTest::addRow("%s: a language it does not carry", tag)
            << via << "getallsettings?language=de_DE" << QString() << QString() << QString();
    }
}

void TestSettingsCommands::allSettingsInTheAskedLanguage()
{
    QFETCH(Via, via);
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, category);
    QFETCH(QString, unit);

    // Set before switching languages, so that the texts are loaded the way the expected values
    // assume.
    LanguageContext::UseFilesInRootDir = false;
    const QString before = LanguageContext::currentLanguage();
    // The program is switched to ru_RU, so any English in the reply can only come from the
    // language asked for.
    QCOMPARE(LanguageContext::setLanguage(QStringLiteral("ru_RU")), QStringLiteral("ru_RU"));
    const QJsonObject reply = send(via, message);
    // Restored before any assertion, so a failure does not leave the program in Russian. An empty
    // earlier language falls back to en_US.
    LanguageContext::setLanguage(before.isEmpty() ? QStringLiteral("en_US") : before);

    // A refused language gives result false and an error naming the language, and no settings list
    // at all.
    if (name.isEmpty()) {
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QVERIFY2(reply.value("error").toString().startsWith("No texts in the language 'de_DE'; the program has: "),
                 qPrintable(text(reply)));
        QVERIFY(!reply.contains("settings"));
        return;
    }
    QVERIFY2(reply.value("result") == QJsonValue(true), qPrintable(text(reply)));
    QJsonObject scale;
    QJsonObject signalType;
    // If VisualYScale or SignalType were missing, the empty objects here would make the
    // comparisons below fail.
    for (const QJsonValue& v : reply.value("settings").toArray()) {
        if (v.toObject().value("name") == QJsonValue("VisualYScale"))
            scale = v.toObject();
    }
    for (const QJsonValue& v : reply.value("virtualDeviceSettings").toArray()) {
        if (v.toObject().value("name") == QJsonValue("SignalType"))
            signalType = v.toObject();
    }
    QCOMPARE(scale.value("nameTranslated").toString(), name);
    QCOMPARE(scale.value("categoryTranslated").toString(), category);
    QCOMPARE(scale.value("suffixTranslated").toString(), unit);
    QCOMPARE(scale.value("suffix").toString(), QStringLiteral("mkV/mm")); // the names themselves stay
    // Every enumeration key has exactly one translated text.
    QCOMPARE(signalType.value("enum").toArray().size(), signalType.value("enumTranslations").toArray().size());

    // One page, one language: asked for English, no Russian text but a language's own name.
    if (name.startsWith("Amplitude")) {
        // The Unicode Cyrillic block.
        static const QRegularExpression cyrillic(QStringLiteral("[\u0400-\u04FF]"));
        QStringList russian;
        for (const char* list : {"settings", "virtualDeviceSettings"}) {
            for (const QJsonValue& v : reply.value(list).toArray()) {
                QJsonObject o = v.toObject();
                // The language choices are removed from the copy, because each is shown in its own
                // language whatever the page's language.
                if (o.value("name") == QJsonValue("Language"))
                    o.remove("enumTranslations");
                const QString all = text(o);
                if (all.contains(cyrillic))
                    russian << all;
            }
        }
        QVERIFY2(russian.isEmpty(), qPrintable(russian.join('\n')));
    }
}

void TestSettingsCommands::openLink_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("opened");
    // Only http and https links with a host are opened, and the scheme is matched in any case.
    // Other schemes, host-less, relative and empty links are refused.
    QTest::newRow("https") << "https://example.org/a?b=c" << true;
    QTest::newRow("http") << "http://localhost:6336/" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://Example.org/" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "https:///path" << false;
    QTest::newRow("mailto") << "mailto:someone@example.org" << false;
    QTest::newRow("ftp") << "ftp://example.org/" << false;
    QTest::newRow("relative") << "example.org/page" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSettingsCommands::openLink()
{
    QFETCH(QString, path);
    QFETCH(bool, opened);

    // The path is inserted raw into a JSON string; the table's paths contain no quotes or
    // backslashes.
    const QJsonObject reply = ask(QString(R"({"command":"openlink","path":"%1"})").arg(path));
    QCOMPARE(reply.value("result"), QJsonValue(opened));
    // The fake context records each link it was asked to open, so a refused link never reaches it.
    QCOMPARE(context->openedLinks.size(), opened ? 1 : 0);
    if (opened) {
        QVERIFY(!reply.contains("error"));
        // Compared as a QUrl, so the capitalised scheme row matches however it is normalised.
        QCOMPARE(context->openedLinks.first(), QUrl(path));
        // A failure of the desktop's handler is reported, not called success.
        context->openLinkSucceeds = false;
        const QJsonObject failed = ask(QString(R"({"command":"openlink","path":"%1"})").arg(path));
        QCOMPARE(failed.value("result"), QJsonValue(false));
        QCOMPARE(failed.value("error").toString(), QStringLiteral("The link could not be opened"));
    } else {
        QCOMPARE(reply.value("error").toString(),
                 QStringLiteral("Only http and https links with a host can be opened"));
    }
    // A request without a path gets the missing-argument text.
    QVERIFY(ask("openlink").value("error").toString().startsWith("Please specify 'path'"));
}

void TestSettingsCommands::closeQuitsThroughTheApplication()
{
    const QJsonObject reply = send(WebSocket, "close");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // The fake context records the exit code instead of quitting the test process: exactly one
    // quit, with code 0.
    QCOMPARE(context->quitCodes, QList<int>{0});
}

void TestSettingsCommands::screens()
{
    // An empty screen list gives result false and no screens field.
    QJsonObject reply = ask("screeninfo");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY(!reply.contains("screens"));

    // The second screen has a negative y, which must be passed through unchanged.
    context->screenList = {ScreenDescription{0, 0, 1920, 1080, 1.0, 96.0},
                           ScreenDescription{1920, -200, 1280, 1024, 2.0, 254.0}};
    reply = ask("screeninfo");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray screens = reply.value("screens").toArray();
    QCOMPARE(screens.size(), 2);
    // QJsonObject sorts keys, so the compact text has a fixed order. dpmm is 254 dpi / 25.4 = 10,
    // and the doubles 2.0 and 254.0 print as 2 and 254.
    QCOMPARE(text(screens.at(1).toObject()),
             QStringLiteral(R"({"dpi":254,"dpmm":10,"height":1024,"pixelRatio":2,"width":1280,"x":1920,"y":-200})"));
}

void TestSettingsCommands::userManage()
{
    // No action gives false, with neither an action nor an error in the reply.
    QJsonObject reply = ask("usermanage");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY(!reply.contains("action") && !reply.contains("error"));

    context->userList = QJsonArray{QJsonObject{{"email", "a@example.org"}}};
    context->current = QJsonObject{{"email", "a@example.org"}};
    // The action is trimmed and lower-cased before use, so " List " is answered as "list".
    reply = ask(R"({"command":"usermanage","action":" List "})");
    QCOMPARE(reply.value("action").toString(), QStringLiteral("list"));
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("users"), QJsonValue(context->userList));
    QCOMPARE(reply.value("currentUser"), QJsonValue(context->current));
    QCOMPARE(ask("usermanage?action=current").value("currentUser"), QJsonValue(context->current));
    QCOMPARE(ask("usermanage?action=allow&dev=1").value("result"), QJsonValue(false));
    // An unknown action is echoed lower-cased and answered false.
    reply = ask("usermanage?action=Dance");
    QCOMPARE(reply.value("action").toString(), QStringLiteral("dance"));
    QCOMPARE(reply.value("result"), QJsonValue(false));

    // Missing keys: false, and the service is not asked (nor is the rate check spent).
    QCOMPARE(ask("usermanage?action=login&email=a@example.org").value("result"), QJsonValue(false));
    QCOMPARE(ask("usermanage?action=register&password=p").value("result"), QJsonValue(false));
    QCOMPARE(ask("usermanage?action=remove").value("result"), QJsonValue(false));
    QVERIFY(context->accountCalls.isEmpty());

    // A second login within two seconds is refused; a registration meanwhile is not.
    QCOMPARE(ask("usermanage?action=login&email=a@example.org&password=p1").value("result"), QJsonValue(true));
    reply = ask("usermanage?action=login&email=a@example.org&password=p2");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), QStringLiteral("ERROR_TOO_FAST"));
    // A failing registration reports the service's own error text. The next registration, coming
    // right after it, is refused as too fast.
    context->registerError = QStringLiteral("E-mail already registered");
    context->accountSucceeds = false;
    reply = ask("usermanage?action=register&email=b@example.org&password=p&name=Bee&nick=bee");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), QStringLiteral("E-mail already registered"));
    reply = ask("usermanage?action=register&email=b@example.org&password=p");
    QCOMPARE(reply.value("error").toString(), QStringLiteral("ERROR_TOO_FAST"));
    context->accountSucceeds = true;
    // Automatic logins use the stored credentials and are never too fast.
    QCOMPARE(ask("usermanage?action=autologin&guid=g-1").value("result"), QJsonValue(true));
    QCOMPARE(ask("usermanage?action=autologin&email=a@example.org&guid=g-1").value("result"), QJsonValue(true));
    QCOMPARE(ask("usermanage?action=remove&guid=g-2").value("result"), QJsonValue(true));
    QCOMPARE(ask("usermanage?action=logout").value("result"), QJsonValue(true));
    QCOMPARE(ask("usermanage?action=clear").value("result"), QJsonValue(true));
    // The full list of service calls in order. The refused requests do not appear in it.
    QCOMPARE(context->accountCalls,
             (QStringList{"login a@example.org p1", "register b@example.org Bee bee", "login g-1 ",
                          "login a@example.org ", "remove g-2", "logout", "clear"}));

    // After two seconds a login passes again.
    QTest::qWait(2100);
    QCOMPARE(ask("usermanage?action=login&email=a@example.org&password=p3").value("result"), QJsonValue(true));

    // ping and pong pass every argument, in key order, and the service's answer.
    context->serviceResponse = QJsonObject{{"ok", true}};
    reply = ask("usermanage?action=ping&a=1");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("response"), QJsonValue(context->serviceResponse));
    // Every argument, including the action, is passed as name/value pairs sorted by name: "a"
    // comes before "action".
    QCOMPARE(QJsonDocument(context->lastFields).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"name":"a","value":"1"},{"name":"action","value":"ping"}])"));
    context->serviceResponse = {};
    reply = ask("usermanage?action=pong");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // An empty service answer is returned as an empty object, still with result true.
    QCOMPARE(reply.value("response"), QJsonValue(QJsonObject()));
}

void TestSettingsCommands::userArgumentsNeverReachTheLog()
{
    capturedLog.clear();
    // Request debugging is switched on, so the requests are logged at all; without it the check at
    // 1155 would prove nothing.
    QLoggingCategory::setFilterRules(QStringLiteral("kelvora.api.requests.debug=true"));
    // The previous handler is kept and restored once the requests have been sent.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    send(WebSocket, R"({"command":"usermanage","action":"login","email":"a@example.org","password":"hunter2"})");
    send(Bridge, "usermanage?action=login&email=a@example.org&password=hunter3");
    send(Bridge, "usermanage?action=remove&email=someone@example.org");
    send(Http, "usermanage?action=allow&dev=hunter4");
    send(Http, "openlink?path=https://example.org/?token=hunter5");
    qInstallMessageHandler(previous);
    // Clears the rule again, so later tests log as before.
    QLoggingCategory::setFilterRules(QString());

    const QString log = capturedLog.join('\n');
    QVERIFY2(log.contains("usermanage"), qPrintable(log)); // the log itself works
    // No password, guid, device or link argument may appear in the log, over any transport.
    for (const char* secret : {"hunter2", "hunter3", "someone@", "hunter4", "hunter5"})
        QVERIFY2(!log.contains(secret), qPrintable(log));
}

void TestSettingsCommands::gameManage()
{
    // A GET with no body is answered false.
    QCOMPARE(send(Http, "gamemanage").value("result"), QJsonValue(false));
    RawHttpConnection connection(quint16(server->portHTTP()));
    connection.write(requestBytes("POST", "/gamemanage", quint16(server->portHTTP()), {}, "{}"));
    // A POST with "{}" as its body is answered true.
    QCOMPARE(QJsonDocument::fromJson(connection.readReply().body).object().value("result"), QJsonValue(true));
}

void TestSettingsCommands::spectrumFrequencies()
{
    // The command object is called directly with no arguments, because the server does not answer
    // this command name.
    SpectrumFrequencies command(context);
    QJsonObject result;
    QMap<QString, QString> args;
    QVERIFY(!command.processCommand(ReferrerMessage, result, args));
    // Before any device runs, the command fails with this error.
    QCOMPARE(result.value("error").toString(), QStringLiteral("Device is not connected"));

    context->virtualDevicesSettings()->setIsEnabled(true);
    // No node argument, so the first core is searched and started.
    QVERIFY(ask("startsearch").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("devicecount").value("deviceCount").toInt() == 1, 10000);
    QVERIFY(ask("startdevice?id=0").value("result").toBool());
    DudedeCore* core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    QVERIFY(core->startSpectrumCalculation(1.0f, 0.5f, 10.0f));
    result = {};
    QVERIFY(command.processCommand(ReferrerMessage, result, args));
    const QJsonArray bins = result.value("spectrum").toArray();
    const QList<float> frequencies = core->getCurrentSpectrumFrequencies();
    // More than a hundred bins, one for each frequency the core reports.
    QVERIFY2(bins.size() > 100 && bins.size() == frequencies.size(), qPrintable(text(result)));
    // The first bin reads 0.
    QCOMPARE(bins.at(0), QJsonValue(0));
    // Truncated toward zero to hundredths: a bin at 9.7656 Hz reads 9.76.
    for (int i : {1, 10, 77})
        QCOMPARE(bins.at(i).toDouble(), std::trunc(double(frequencies.at(i)) * 100.0) / 100.0);
    QCOMPARE(ask("spectrumfrequencies").value("result"), QJsonValue(false)); // not registered
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestSettingsCommands)
#include "tst_settingscommands.moc"
