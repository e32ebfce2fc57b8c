#include "cloudaddress.h"
#include "cryptographichelper.h"
#include "fakecloudservice.h"
#include "httphelper.h"
#include "kelvorasettings.h"
#include "settingsfilepath.h"
#include "textscrambler.h"
#include "usermanager.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(FakeCloudService::Reply)

namespace {

QStringList g_messages;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

const QString Ann = QStringLiteral("ann@example.com");
const QString AnnPassword = QStringLiteral("s3cret+&=");
const QString AnnToken = QStringLiteral("4e4c10b491cd7cf8e96eb476a7141430");

} // namespace

class TestUserManager : public QObject
{
    Q_OBJECT

    FakeCloudService* m_cloud = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KelvoraSettings> m_settings;

    // The settings as a restarted program finds them.
    KelvoraSettings* reopenSettings()
    {
        m_settings = std::make_unique<KelvoraSettings>();
        m_settings->reload();
        return m_settings.get();
    }

    QString storedPlainUsers()
    {
        TextScrambler scrambler(m_settings->scramblerKey());
        return scrambler.decryptToString(m_settings->getHashed());
    }

    void storePlainUsers(const QByteArray& json)
    {
        TextScrambler scrambler(m_settings->scramblerKey());
        m_settings->setHashed(scrambler.encryptToString(QString::fromUtf8(json)));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_cloud = new FakeCloudService(this);
        QVERIFY(m_cloud->start());
        CloudAddress::setOverride(m_cloud->baseUrl());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        settingsFilePath = m_dir->filePath("Settings.xml");
        reopenSettings();
        m_cloud->clearReplies();
        m_cloud->clearRequests();
        m_cloud->addAccount({Ann, AnnPassword, "Ann", "an", "G1"});
        HttpHelper::setTransferTimeout(HttpHelper::DefaultTransferTimeoutMs);
        CloudAddress::setOverride(m_cloud->baseUrl());
    }

    void cleanup()
    {
        m_settings.reset();
        settingsFilePath.clear();
    }

    void tokenIsDoubleMd5_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("token");
        // The middle column is RFC 1321's test suite.
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e" << "74be16979710d4c4e7c6647856088456";
        QTest::newRow("a") << "a" << "0cc175b9c0f1b6a831c399e269772661" << "d7afde3e7059cd0a0fe09eec4b0008cd";
        QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72" << "ec0405c5aef93e771cd80e0db180b88b";
        QTest::newRow("message digest") << "message digest" << "f96b697d7cb7938d525a2f31aaf161d0"
                                        << "6c1f9ccc6b04fd3c66c671576a227a50";
        QTest::newRow("alphabet") << "abcdefghijklmnopqrstuvwxyz" << "c3fcd3d76192e4007dfb496cca67e13b"
                                  << "66e3d50482fb2b467642a858af7574ee";
        QTest::newRow("UTF-8") << QStringLiteral("пароль") << "e242f36f4f95f12966da8fa2efd59992"
                               << "0071c590456eed568122a658be38d664";
    }

    void tokenIsDoubleMd5()
    {
        QFETCH(QString, password);
        QFETCH(QString, md5);
        QFETCH(QString, token);
        QCOMPARE(CryptographicHelper().encrypt(QCryptographicHash::Md5, password), md5);
        QCOMPARE(UserManager::loginToken(password), token);
        QCOMPARE(FakeCloudService::expectedToken(password), token);
    }

    void loginRoundTrip()
    {
        {
            UserManager users(m_settings.get());
            QVERIFY(users.login("Ann@Example.com", AnnPassword));
            QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).query,
                     "action=login&user=Ann%40Example.com&token=" + AnnToken);
            const KelvoraUser current = users.currentUser();
            QCOMPARE(current.email, Ann);
            QCOMPARE(current.guid, QStringLiteral("G1"));
            QCOMPARE(current.name, QStringLiteral("Ann"));
            QCOMPARE(current.nickname, QStringLiteral("an"));
            QVERIFY(current.password.isEmpty() && current.token.isEmpty());
            QCOMPARE(m_settings->getUserGuid(), QStringLiteral("G1"));
            QCOMPARE(users.users().size(), 1);
            // What the "list" command shows carries no secret.
            const QJsonObject listed = users.users().first().toJson();
            QCOMPARE(listed.keys(), (QStringList{"email", "guid", "name", "nickname"}));
        }

        // Stored scrambled, with the token and never the password.
        const QString file = [] {
            QFile f(settingsFilePath);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        }();
        QVERIFY(file.contains("<UserGuid>G1</UserGuid>"));
        QVERIFY(!file.contains(Ann));
        QVERIFY(!file.contains(AnnToken));
        QVERIFY(!file.contains(AnnPassword.toHtmlEscaped()));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(settingsFilePath) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(settingsFilePath).testFlag(QFileDevice::WriteOwner));
        const QJsonObject stored = QJsonDocument::fromJson(storedPlainUsers().toUtf8()).object();
        const QJsonObject user = stored.value("users").toArray().first().toObject();
        QCOMPARE(user.value("token").toString(), AnnToken);
        QVERIFY(!user.contains("password"));

        // After a restart: the same list and current user; autologin by guid
        // sends the stored token.
        UserManager restarted(reopenSettings());
        QCOMPARE(restarted.users().size(), 1);
        QCOMPARE(restarted.currentUser().guid, QStringLiteral("G1"));
        QVERIFY(restarted.login("G1", QString()));
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).queryValue("token"), AnnToken);
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).queryValue("user"), QStringLiteral("G1"));
    }

    void failedLogins_data()
    {
        QTest::addColumn<FakeCloudService::Reply>("reply");
        QTest::newRow("refused") << FakeCloudService::Reply::json({{"result", false}, {"error", "WRONG_LOGIN"}});
        QTest::newRow("no guid") << FakeCloudService::Reply::json({{"result", true}, {"guid", ""}});
        QTest::newRow("guid not text") << FakeCloudService::Reply::json({{"result", true}, {"guid", 7}});
        QTest::newRow("invalid JSON") << FakeCloudService::Reply::invalidJson();
        QTest::newRow("[]") << FakeCloudService::Reply::emptyArray();
        QTest::newRow("rate limited") << FakeCloudService::Reply::rateLimited();
        QTest::newRow("never ends") << FakeCloudService::Reply::neverEnds();
    }

    void failedLogins()
    {
        QFETCH(FakeCloudService::Reply, reply);
        HttpHelper::setTransferTimeout(500);
        UserManager users(m_settings.get());
        QVERIFY(users.login(Ann, AnnPassword));
        m_cloud->queueReply(FakeCloudService::AccountPath, reply);
        QVERIFY(!users.login("bob@example.com", "pw"));
        // The current user stays; the unknown identifier stays listed.
        QCOMPARE(users.currentUser().guid, QStringLiteral("G1"));
        QCOMPARE(m_settings->getUserGuid(), QStringLiteral("G1"));
        QCOMPARE(users.users().size(), 2);
        QCOMPARE(users.indexOfUser("BOB@example.com"), 1);
        // The service is usable again right after.
        QVERIFY(users.login(Ann, AnnPassword));
    }

    // The Async forms give what the waiting ones give, always later than the
    // call, and a service that never answers still answers false once the
    // transfer times out.
    void asyncCallsAnswerAsTheWaitingOnes_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::addColumn<FakeCloudService::Reply>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << false << FakeCloudService::Reply() << true;
        QTest::newRow("refused") << true << FakeCloudService::Reply::json({{"result", false}, {"error", "WRONG"}})
                                 << false;
        QTest::newRow("invalid JSON") << true << FakeCloudService::Reply::invalidJson() << false;
        QTest::newRow("never ends") << true << FakeCloudService::Reply::neverEnds() << false;
    }

    void asyncCallsAnswerAsTheWaitingOnes()
    {
        QFETCH(bool, scripted);
        QFETCH(FakeCloudService::Reply, reply);
        QFETCH(bool, accepted);
        HttpHelper::setTransferTimeout(500);
        UserManager users(m_settings.get());
        const auto script = [&] {
            if (scripted)
                m_cloud->queueReply(FakeCloudService::AccountPath, reply);
        };

        script();
        int answers = 0;
        bool loggedIn = !accepted;
        users.loginAsync(Ann, AnnPassword, [&](bool ok) {
            ++answers;
            loggedIn = ok;
        });
        QCOMPARE(answers, 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
        QCOMPARE(loggedIn, accepted);
        QCOMPARE(users.currentUser().guid, accepted ? QStringLiteral("G1") : QString());
        QCOMPARE(m_settings->getUserGuid(), accepted ? QStringLiteral("G1") : QString());

        script();
        QJsonDocument pinged;
        answers = 0;
        users.pingAsync({QJsonObject{{"name", "a"}, {"value", "1"}}}, [&](const QJsonDocument& doc) {
            ++answers;
            pinged = doc;
        });
        QCOMPARE(answers, 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).query, QStringLiteral("action=ping&a=1"));
        QCOMPARE(pinged.object().value("result").toBool(), accepted);

        script();
        bool registered = !accepted;
        answers = 0;
        users.registerUserAsync("Neo", "neo", "neo@example.com", "pw", [&](bool ok, const QString&) {
            ++answers;
            registered = ok;
        });
        QCOMPARE(answers, 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
        QCOMPARE(registered, accepted);

        // Nothing to ask: still answered, and later.
        answers = 0;
        users.registerUserAsync("", "", "", "", [&](bool ok, const QString&) {
            ++answers;
            QVERIFY(!ok);
        });
        QCOMPARE(answers, 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
    }

    void emptyPasswordUsesTheStoredToken()
    {
        UserManager users(m_settings.get());
        users.addOrUpdateUser("", "", "Nobody@Example.com", "", "");
        m_cloud->clearRequests();
        QVERIFY(!users.login("nobody@example.com", ""));
        QCOMPARE(m_cloud->count(FakeCloudService::AccountPath), 0);

        users.addOrUpdateUser("", "", Ann, "", AnnPassword);
        QVERIFY(users.login(Ann.toUpper(), ""));
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).queryValue("token"), AnnToken);
    }

    void anotherPasswordKeepsTheStoredToken()
    {
        UserManager users(m_settings.get());
        users.addOrUpdateUser("", "", Ann, "", "old password");
        QVERIFY(users.login(Ann, AnnPassword));
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).queryValue("token"), AnnToken);
        const QJsonObject stored = QJsonDocument::fromJson(storedPlainUsers().toUtf8()).object();
        QCOMPARE(stored.value("users").toArray().first().toObject().value("token").toString(),
                 UserManager::loginToken("old password"));
    }

    void registerUser()
    {
        UserManager users(m_settings.get());
        QString error = "untouched";
        QVERIFY(users.registerUser("Bo B", "bob+1", "Bob@Example.com", "p&ss w", &error));
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).query,
                 QStringLiteral("action=register&email=Bob%40Example.com&password=p%26ss%20w&nickname=bob%2B1"
                                "&name=Bo%20B"));
        QCOMPARE(error, QString());
        const KelvoraUser current = users.currentUser();
        QCOMPARE(current.email, QStringLiteral("bob@example.com"));
        QCOMPARE(current.nickname, QStringLiteral("bob+1"));
        QVERIFY(!current.guid.isEmpty());
        QCOMPARE(m_settings->getUserGuid(), current.guid);
        // The new account logs in later without its password.
        UserManager restarted(reopenSettings());
        QVERIFY(restarted.login(current.guid, QString()));

        QVERIFY(!restarted.registerUser("", "", "bob@example.com", "x", &error));
        QCOMPARE(error, QStringLiteral("EMAIL_EXISTS"));
        QCOMPARE(restarted.currentUser().guid, current.guid);
    }

    void registerRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<FakeCloudService::Reply>("reply");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("error");
        const FakeCloudService::Reply none;
        QTest::newRow("no email") << "" << "pw" << none << false << "untouched";
        QTest::newRow("no password") << "c@example.com" << "" << none << false << "untouched";
        QTest::newRow("rate limited") << "c@example.com" << "pw" << FakeCloudService::Reply::rateLimited() << true
                                      << "untouched";
        QTest::newRow("no result") << "c@example.com" << "pw" << FakeCloudService::Reply::json({{"error", "X"}})
                                   << true << "untouched";
        QTest::newRow("result without guid")
            << "c@example.com" << "pw" << FakeCloudService::Reply::json({{"result", true}}) << true << "";
    }

    void registerRefusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(FakeCloudService::Reply, reply);
        QFETCH(bool, asked);
        QFETCH(QString, error);
        UserManager users(m_settings.get());
        if (asked)
            m_cloud->queueReply(FakeCloudService::AccountPath, reply);
        QString text = "untouched";
        QVERIFY(!users.registerUser("", "", email, password, &text));
        QCOMPARE(text, error);
        QCOMPARE(m_cloud->count(FakeCloudService::AccountPath), asked ? 1 : 0);
        QVERIFY(users.users().isEmpty());
        QVERIFY(m_settings->getUserGuid().isEmpty());
    }

    void logoutRemoveAndClear()
    {
        UserManager users(m_settings.get());
        users.addOrUpdateUser("Other", "", "other@example.com", "G2", "pw");
        QVERIFY(users.login(Ann, AnnPassword));

        QVERIFY(users.removeUser("OTHER@example.com"));
        QCOMPARE(m_settings->getUserGuid(), QStringLiteral("G1"));
        QVERIFY(!users.removeUser("nobody"));

        users.clearUsers();
        QVERIFY(users.users().isEmpty());
        QCOMPARE(users.currentUser().guid, QStringLiteral("G1")); // stays logged in
        QCOMPARE(m_settings->getUserGuid(), QStringLiteral("G1"));

        QVERIFY(users.login(Ann, AnnPassword));
        QVERIFY(users.removeUser("g1"));
        QVERIFY(m_settings->getUserGuid().isEmpty());
        QVERIFY(users.currentUser().guid.isEmpty());

        QVERIFY(users.login(Ann, AnnPassword));
        users.logout();
        QVERIFY(m_settings->getUserGuid().isEmpty());
        QCOMPARE(users.currentUser(), KelvoraUser());
        QCOMPARE(users.users().size(), 1);
    }

    void indexOfUser()
    {
        storePlainUsers(R"({"users":[{"email":"first@example.com","guid":"G0"},)"
                        R"({"email":"x@example.com","guid":"FIRST@example.com"}]})");
        UserManager users(m_settings.get());
        users.addOrUpdateUser("", "", "No.Guid@Example.com", "", "");
        QCOMPARE(users.users().size(), 3);
        QCOMPARE(users.users().last().email, QStringLiteral("no.guid@example.com"));
        QCOMPARE(users.indexOfUser(""), -1); // even though a guid is empty
        QCOMPARE(users.indexOfUser("first@EXAMPLE.com"), 1); // a guid match comes first
        QCOMPARE(users.indexOfUser("g0"), 0);
        QCOMPARE(users.indexOfUser("NO.GUID@example.com"), 2);
        QCOMPARE(users.indexOfUser("nobody"), -1);
    }

    void storedListRules()
    {
        {
            UserManager users(m_settings.get());
            users.addOrUpdateUser("Guest", "", "", "G9", "pw"); // no email: kept only for this run
            users.addOrUpdateUser("Ann", "", Ann, "G1", "");
            QCOMPARE(users.users().size(), 2);
        }
        UserManager restarted(reopenSettings());
        QCOMPARE(restarted.users().size(), 1);
        QCOMPARE(restarted.users().first().guid, QStringLiteral("G1"));

        // Two with one email: the first wins. A user without guid is not
        // loaded. An older list with a password is turned into a token.
        storePlainUsers(R"({"users":[{"email":"d@example.com","guid":"A","password":"abc"},)"
                        R"({"email":"D@example.com","guid":"B"},{"email":"e@example.com","guid":""},7]})");
        m_settings->setUserGuid("a");
        UserManager fromOld(m_settings.get());
        QCOMPARE(fromOld.users().size(), 1);
        QCOMPARE(fromOld.currentUser().guid, QStringLiteral("A"));
        fromOld.saveUsers();
        QVERIFY(!storedPlainUsers().contains("password"));
        QVERIFY(storedPlainUsers().contains("ec0405c5aef93e771cd80e0db180b88b"));

        // Not a list at all: empty, no current user, replaced by the next store.
        m_settings->setHashed("not scrambled");
        UserManager broken(m_settings.get());
        QVERIFY(broken.users().isEmpty());
        QVERIFY(broken.currentUser().guid.isEmpty());
        broken.addOrUpdateUser("", "", Ann, "G1", "");
        QVERIFY(storedPlainUsers().contains("G1"));
    }

    void pingSendsFieldsInOrder()
    {
        UserManager users(m_settings.get());
        const QJsonArray fields{QJsonObject{{"name", "a"}, {"value", "1"}},
                                QJsonObject{{"name", "action"}, {"value", "ping"}},
                                QJsonObject{{"name", "x y"}, {"value", QStringLiteral("ä&=")}},
                                QJsonObject{{"name", "n"}, {"value", 5}}};
        const QJsonDocument reply = users.ping(fields);
        QCOMPARE(m_cloud->last(FakeCloudService::AccountPath).query,
                 QStringLiteral("action=ping&a=1&action=ping&x%20y=%C3%A4%26%3D&n="));
        QVERIFY(reply.object().value("result").toBool());

        m_cloud->queueReply(FakeCloudService::AccountPath, FakeCloudService::Reply::invalidJson());
        QVERIFY(users.ping({}).isNull());
    }

    void pongPostsSortedFormFields()
    {
        UserManager users(m_settings.get());
        const QJsonArray fields{QJsonObject{{"name", "b"}, {"value", 2}},
                                QJsonObject{{"name", "a"}, {"value", "x+y"}},
                                QJsonObject{{"name", "b"}, {"value", "last"}},
                                QJsonObject{{"name", "obj"}, {"value", QJsonObject{{"k", 1}}}},
                                QJsonObject{{"name", "on"}, {"value", true}}};
        const QJsonDocument reply = users.pong(fields);
        const FakeCloudService::Request r = m_cloud->last(FakeCloudService::AccountPath);
        QCOMPARE(r.method, QStringLiteral("POST"));
        QCOMPARE(r.query, QStringLiteral("action=pong"));
        QCOMPARE(r.contentType, QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.body, QByteArray("a=x%2By&b=last&obj=%7B%22k%22%3A1%7D&on=true"));
        QCOMPARE(reply.object().value("fields").toObject().value("a").toString(), QStringLiteral("x+y"));

        m_cloud->queueReply(FakeCloudService::AccountPath, FakeCloudService::Reply::rateLimited());
        QVERIFY(users.pong(fields).isNull());
    }

    void nothingLogsASecret()
    {
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
        HttpHelper::setTransferTimeout(300);
        {
            UserManager users(m_settings.get());
            users.login(Ann, AnnPassword);
            m_cloud->queueReply(FakeCloudService::AccountPath, FakeCloudService::Reply::rateLimited());
            users.login(Ann, AnnPassword);
            m_cloud->queueReply(FakeCloudService::AccountPath, FakeCloudService::Reply::neverEnds());
            users.login(Ann, "another secret");
            users.registerUser("", "", "new@example.com", "registration secret");
            m_cloud->queueReply(FakeCloudService::AccountPath, FakeCloudService::Reply::raw("x", "text/plain", 500));
            users.registerUser("", "", "new2@example.com", "registration secret");
            users.ping({QJsonObject{{"name", "password"}, {"value", "ping secret"}}});
        }
        qInstallMessageHandler(previous);
        QVERIFY(!g_messages.isEmpty()); // the failures were reported
        for (const QString& m : std::as_const(g_messages)) {
            for (const QString& secret : {AnnPassword, AnnToken, QStringLiteral("another secret"),
                                          UserManager::loginToken("another secret"),
                                          QStringLiteral("registration secret"), QStringLiteral("ping secret"),
                                          QStringLiteral("token="), QStringLiteral("ajax.php")})
                QVERIFY2(!m.contains(secret), qPrintable(m));
        }
    }

    void onlyHttpsOrLoopback()
    {
        CloudAddress::setOverride("http://192.0.2.1");
        UserManager users(m_settings.get());
        users.addOrUpdateUser("", "", Ann, "", AnnPassword);
        QVERIFY(!users.login(Ann, AnnPassword));
        QVERIFY(!users.registerUser("", "", "x@example.com", "pw"));
        QVERIFY(users.pong({}).isNull());
        QCOMPARE(m_cloud->count(FakeCloudService::AccountPath), 0);
    }

    void userJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("all text") << QByteArray(R"({"name":"N","email":"e"})") << "N" << "e";
        QTest::newRow("not text") << QByteArray(R"({"name":5,"email":["e"]})") << "" << "";
        QTest::newRow("null and missing") << QByteArray(R"({"name":null})") << "" << "";
    }

    void userJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(QString, email);
        const KelvoraUser u = KelvoraUser::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(u.name, name);
        QCOMPARE(u.email, email);
        KelvoraUser withPassword = u;
        withPassword.password = "p";
        QVERIFY(!u.toJson().contains("password"));
        QCOMPARE(withPassword.toJson().value("password").toString(), QStringLiteral("p"));
    }
};

QTEST_MAIN(TestUserManager)
#include "tst_usermanager.moc"
