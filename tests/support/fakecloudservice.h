#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>

class QTcpSocket;

// The maker's cloud services on 127.0.0.1 (a free port): the version service,
// the front-end update service, the account service and the platform page.
// Every request is logged as it arrived (method, path, the query exactly as
// encoded, the body), so tests can check the exact requests. Replies are
// scripted per path (one-shot replies first, then the standing one); without
// a script the account service behaves like a small real one (accounts,
// login by token, registration, ping and pong echo) and the version paths
// answer {"valid":false}. Lives on the test's thread and is served by the
// nested event loops of the blocking calls.
class FakeCloudService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr const char* VersionPath = "/repo/version.php";
    static constexpr const char* AppVersionPath = "/repo/downloads/version.php";
    static constexpr const char* UpdatePath = "/repo/http-updates/http-updates.php";
    static constexpr const char* AccountPath = "/repo/ajax.php";
    static constexpr const char* PlatformPath = "/app";

    struct Reply
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool never = false; // accepted, never answered
        // > 0: the status and headers at once, then the body in pieces of
        // dripBytes every dripMs (a slow service or line).
        int dripMs = 0;
        int dripBytes = 0;

        static Reply json(const QJsonObject& object);
        static Reply raw(const QByteArray& body, const QByteArray& contentType = "application/json", int status = 200);
        static Reply invalidJson();   // a body that is not JSON
        static Reply emptyArray();    // "[]"
        static Reply neverEnds();     // the request hangs until the client gives up
        // The body, slowly: `bytes` every `everyMs`.
        static Reply slow(const QByteArray& body, int bytes, int everyMs,
                          const QByteArray& contentType = "application/octet-stream");
        static Reply rateLimited();   // 429 with Retry-After and a JSON error
    };

    struct Request
    {
        QString method;
        QString path;
        QString query; // as encoded on the wire, without "?"
        QByteArray body;
        QByteArray contentType;

        // Query or form items in their order, percent-decoded.
        QList<QPair<QString, QString>> queryItems() const;
        QList<QPair<QString, QString>> formItems() const;
        QString queryValue(const QString& key) const;
    };

    struct Account
    {
        QString email;
        QString password;
        QString name;
        QString nickname;
        QString guid;
    };

    explicit FakeCloudService(QObject* parent = nullptr);
    ~FakeCloudService() override;

    // Listens on 127.0.0.1 with a free port.
    bool start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void setReply(const QString& path, const Reply& reply);
    void queueReply(const QString& path, const Reply& reply);
    void clearReplies();

    void addAccount(const Account& account);
    QList<Account> accounts() const { return m_accounts; }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QString& path) const;
    int count(const QString& path) const { return int(requests(path).size()); }
    Request last(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // Requests answered with neverEnds() or slow() (still sending) whose
    // client is still connected.
    int hangingCount() const;
    // Answers what neverEnds() held with an empty JSON object at last: the
    // test, not a time-out, decides when a hang ends.
    void answerHanging();

    // hex(MD5(hex(MD5(password)))) computed here on its own, for checking
    // what the client sends.
    static QString expectedToken(const QString& password);

signals:
    void received(QString path);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Reply accountReply(const Request& request);
    void respond(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);
    void drip(QTcpSocket* socket, const Reply& reply);

    quint16 m_port = 0;
    QList<Request> m_requests;
    QHash<QString, QQueue<Reply>> m_queued;
    QHash<QString, Reply> m_standing;
    QList<Account> m_accounts;
    QList<QPointer<QTcpSocket>> m_hanging;
    QList<QPointer<QTcpSocket>> m_neverAnswered;
    int m_nextGuid = 1;
};
