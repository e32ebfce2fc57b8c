#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// One-call HTTP for the rest of the system. The blocking calls run a local
// event loop, so the thread's timers, sockets and input keep being served
// meanwhile (and other code may run before the call returns); the Async
// forms return at once and answer through a callback, for callers that must
// not nest event loops (the command API). Used on the main thread. Only http and https are fetched; a non-2xx status,
// a network error, a time-out or an SSL error all give an empty result.
// Request addresses are never logged: they may carry secrets.
class HttpHelper : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTransferTimeoutMs = 30000;

    explicit HttpHelper(QObject* parent = nullptr);

    // The process-wide instance that carries progress(); never destroyed.
    static HttpHelper* Instance();

    // Blocking GET of the whole body. SSL error texts are appended to
    // *sslErrors (when given) and never ignored. Emits progress() on
    // Instance() while downloading.
    static QByteArray get(QString url, QString* sslErrors = nullptr);
    // get() parsed as JSON; a null document for any failure or non-JSON body.
    static QJsonDocument getJson(QString url);
    // Blocking form POST (application/x-www-form-urlencoded, fields in key
    // order, every value converted to text and fully percent-encoded).
    static QByteArray post(QString url, QMap<QString, QVariant> fields);
    // post() with the reply parsed as JSON.
    static QJsonDocument postJson(QString url, QMap<QString, QVariant> fields);

    // The body as get() and post() give it (empty for any failure).
    using Done = std::function<void(QByteArray body)>;
    // get() and post() without waiting: `done` runs later on this thread's
    // event loop, never inside the call, once the transfer has ended, failed
    // or timed out; not at all when `context` is gone by then.
    static void getAsync(QString url, QObject* context, Done done);
    static void postAsync(QString url, QMap<QString, QVariant> fields, QObject* context, Done done);

    // The query arguments of a URL or request target: the part between the
    // first "?" and any "#" fragment, split at "&"; keys trimmed, keys and
    // values percent-decoded as UTF-8 ("+" stays "+"); items with an empty
    // key are skipped; a later key replaces an earlier one.
    static QMap<QString, QString> parseUrl(QString url);

    // Ends every request in progress at once (each gives an empty result):
    // the program is stopping and waits for nobody.
    static void abortAll();

    // Gives up a transfer when no byte has moved for this long.
    static void setTransferTimeout(int msec);
    static int transferTimeout();

signals:
    void progress(QString url, qint64 bytesReceived, qint64 bytesTotal);
    // On Instance(): abortAll() was called.
    void abortRequested();

protected:
    void emitProgress(QString url, qint64 bytesReceived, qint64 bytesTotal);

private:
    enum class Verb { Get, Post };
    static QByteArray perform(Verb verb, const QString& url, const QByteArray& body, QString* sslErrors,
                              bool reportProgress);
    static void performAsync(Verb verb, const QString& url, const QByteArray& body, QObject* context, Done done);
    static QByteArray formBody(const QMap<QString, QVariant>& fields);
};
