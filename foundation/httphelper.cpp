#include "httphelper.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>

namespace {
std::atomic<int> g_transferTimeoutMs{HttpHelper::DefaultTransferTimeoutMs};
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
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "HttpHelper: refused a request that is not http or https";
        return QByteArray();
    }

    QEventLoop loop;
    QNetworkAccessManager manager;
    QNetworkRequest request(target);
    request.setTransferTimeout(g_transferTimeoutMs);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
#if QT_CONFIG(ssl)
    // Reported, never ignored: the request then ends with an error.
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &loop,
                     [sslErrors](QNetworkReply*, const QList<QSslError>& errors) {
                         for (const QSslError& e : errors) {
                             if (sslErrors)
                                 *sslErrors += e.errorString();
                             qDebug() << "HttpHelper: SSL error:" << e.errorString();
                         }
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

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    QByteArray data;
    if (error == QNetworkReply::NoError && status >= 200 && status < 300) {
        data = reply->readAll();
    } else {
        // The error text of the network layer names the address, so only the
        // codes are written.
        qDebug() << "HttpHelper: request failed, network error" << int(error) << "HTTP status" << status;
    }
    delete reply;
    return data;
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
    // Encoded by hand: QUrlQuery leaves "+" as it is, which servers read as
    // a blank, so a value such as "a+b" would arrive changed.
    QByteArray body;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    }
    return perform(Verb::Post, url, body, nullptr, false);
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
