#include "httphelper.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <atomic>

namespace {
std::atomic<int> g_transferTimeoutMs{HttpHelper::DefaultTransferTimeoutMs};

bool fetchable(const QUrl& target)
{
    const QString scheme = target.scheme().toLower();
    if (target.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return true;
    qDebug() << "HttpHelper: refused a request that is not http or https";
    return false;
}

// The body of a finished reply: empty unless it succeeded with a 2xx status.
QByteArray bodyOf(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError && status >= 200 && status < 300)
        return reply->readAll();
    // The error text of the network layer names the address, so only the
    // codes are written.
    qDebug() << "HttpHelper: request failed, network error" << int(error) << "HTTP status" << status;
    return QByteArray();
}

#if QT_CONFIG(ssl)
// Reported, never ignored: the request then ends with an error.
void reportSslErrors(const QList<QSslError>& errors, QString* sslErrors)
{
    for (const QSslError& e : errors) {
        if (sslErrors)
            *sslErrors += e.errorString();
        qDebug() << "HttpHelper: SSL error:" << e.errorString();
    }
}
#endif
} // namespace

HttpHelper::HttpHelper(QObject* parent) : QObject(parent) {}

HttpHelper* HttpHelper::Instance()
{
    static HttpHelper* const instance = new HttpHelper(nullptr);
    return instance;
}

void HttpHelper::emitProgress(QString url, qint64 bytesReceived, qint64 bytesTotal)
{
    emit progress(url, bytesReceived, bytesTotal);
}

void HttpHelper::abortAll()
{
    emit Instance()->abortRequested();
}

void HttpHelper::setTransferTimeout(int msec)
{
    g_transferTimeoutMs = msec;
}

int HttpHelper::transferTimeout()
{
    return g_transferTimeoutMs;
}

QByteArray HttpHelper::perform(Verb verb, const QString& url, const QByteArray& body, QString* sslErrors,
                               bool reportProgress)
{
    const QUrl target(url, QUrl::TolerantMode);
    if (!fetchable(target))
        return QByteArray();

    QEventLoop loop;
    QNetworkAccessManager manager;
    QNetworkRequest request(target);
    request.setTransferTimeout(g_transferTimeoutMs);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
#if QT_CONFIG(ssl)
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &loop,
                     [sslErrors](QNetworkReply*, const QList<QSslError>& errors) {
                         reportSslErrors(errors, sslErrors);
                     });
#endif

    QNetworkReply* reply = nullptr;
    if (verb == Verb::Get) {
        reply = manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = manager.post(request, body);
    }
    QObject::connect(Instance(), &HttpHelper::abortRequested, reply, &QNetworkReply::abort);
    if (reportProgress) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [url](qint64 received, qint64 total) {
            Instance()->emitProgress(url, received, total);
        });
    }
    if (!reply->isFinished())
        loop.exec();

    const QByteArray data = bodyOf(reply);
    delete reply;
    return data;
}

void HttpHelper::performAsync(Verb verb, const QString& url, const QByteArray& body, QObject* context, Done done)
{
    const QPointer<QObject> receiver(context);
    const QUrl target(url, QUrl::TolerantMode);
    if (!fetchable(target)) {
        if (context)
            QMetaObject::invokeMethod(
                context, [done = std::move(done)] { done(QByteArray()); }, Qt::QueuedConnection);
        return;
    }
    // One manager per request, as the blocking form: it goes with its reply.
    auto* manager = new QNetworkAccessManager();
    QNetworkRequest request(target);
    request.setTransferTimeout(g_transferTimeoutMs);
#if QT_CONFIG(ssl)
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply*, const QList<QSslError>& errors) { reportSslErrors(errors, nullptr); });
#endif
    QNetworkReply* reply = nullptr;
    if (verb == Verb::Get) {
        reply = manager->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = manager->post(request, body);
    }
    QObject::connect(Instance(), &HttpHelper::abortRequested, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, receiver, done = std::move(done)] {
        const QByteArray data = bodyOf(reply);
        reply->deleteLater();
        manager->deleteLater();
        if (receiver)
            done(data);
    });
}

void HttpHelper::getAsync(QString url, QObject* context, Done done)
{
    performAsync(Verb::Get, url, QByteArray(), context, std::move(done));
}

void HttpHelper::postAsync(QString url, QMap<QString, QVariant> fields, QObject* context, Done done)
{
    performAsync(Verb::Post, url, formBody(fields), context, std::move(done));
}

QByteArray HttpHelper::get(QString url, QString* sslErrors)
{
    return perform(Verb::Get, url, QByteArray(), sslErrors, true);
}

QJsonDocument HttpHelper::getJson(QString url)
{
    return QJsonDocument::fromJson(get(url));
}

QByteArray HttpHelper::post(QString url, QMap<QString, QVariant> fields)
{
    return perform(Verb::Post, url, formBody(fields), nullptr, false);
}

QByteArray HttpHelper::formBody(const QMap<QString, QVariant>& fields)
{
    // Encoded by hand: QUrlQuery leaves "+" as it is, which servers read as
    // a blank, so a value such as "a+b" would arrive changed.
    QByteArray body;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    }
    return body;
}

QJsonDocument HttpHelper::postJson(QString url, QMap<QString, QVariant> fields)
{
    return QJsonDocument::fromJson(post(url, fields));
}

QMap<QString, QString> HttpHelper::parseUrl(QString url)
{
    QMap<QString, QString> args;
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        url.truncate(hash);
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0)
        return args;
    const QStringList items = url.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString rawKey = eq < 0 ? item : item.left(eq);
        const QString rawValue = eq < 0 ? QString() : item.mid(eq + 1);
        const QString key = QUrl::fromPercentEncoding(rawKey.trimmed().toUtf8());
        if (key.isEmpty())
            continue;
        args.insert(key, QUrl::fromPercentEncoding(rawValue.toUtf8()));
    }
    return args;
}
