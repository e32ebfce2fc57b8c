#include "testcommands.h"

#include "applicationcontext.h"
#include "dudedecore.h"
#include "htwsserver.h"
#include "replydraft.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <limits>

QStringList Wait::log;

bool Echo::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    QJsonObject echoed;
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        echoed.insert(it.key(), it.value());
    result.insert(QStringLiteral("args"), echoed);
    return true;
}

bool Echo::processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                  QByteArray& body)
{
    result.insert(QStringLiteral("body"), QString::fromUtf8(body));
    return processCommand(referrer, result, args);
}

bool OddValues::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    result.insert(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    result.insert(QStringLiteral("inf"), std::numeric_limits<double>::infinity());
    result.insert(QStringLiteral("checked"), jsonNumber(-std::numeric_limits<double>::infinity()));
    result.insert(QStringLiteral("half"), 0.5);
    result.insert(QStringLiteral("three"), 3.0);
    result.insert(QStringLiteral("result"), QStringLiteral("mine"));
    result.insert(QStringLiteral("time"), QStringLiteral("mine"));
    return true;
}

bool Wait::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QString seq = args.value(QStringLiteral("seq"));
    log << QStringLiteral("begin ") + seq;
    QEventLoop loop;
    QTimer::singleShot(args.value(QStringLiteral("ms")).toInt(), &loop, &QEventLoop::quit);
    loop.exec();
    log << QStringLiteral("end ") + seq;
    result.insert(QStringLiteral("seq"), seq);
    return true;
}

std::atomic<bool> BlockingText::released{false};
std::atomic<int> BlockingText::cancelled{0};
std::atomic<int> BlockingText::running{0};

bool BlockingText::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    result.insert(QStringLiteral("n"), args.value(QStringLiteral("n")));
    std::shared_ptr<QFile> file;
    if (args.contains(QStringLiteral("file"))) {
        file = std::make_shared<QFile>(args.value(QStringLiteral("file")));
        if (!file->open(QIODevice::ReadOnly))
            return false;
    }
    insertBuiltLater(
        result, QStringLiteral("text"),
        [file](QByteArray& out) {
            ++running;
            QElapsedTimer clock;
            clock.start();
            while (!released && !ReplyCancel::requested() && clock.elapsed() < 20000)
                QThread::msleep(2);
            if (ReplyCancel::requested())
                ++cancelled;
            --running;
            out.append("\"written\"");
        },
        ReplyDraft::OffThreadBytes);
    return true;
}

bool NeedsValue::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QVariant value = requiredArgumentOrError(args, this, referrer, QStringLiteral("value"), result);
    if (!value.isValid())
        return false;
    result.insert(QStringLiteral("value"), value.toString());
    return true;
}

bool NeedsIdOrSn::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    QString used;
    const QVariant value = getAnyArgumentOrErrorIfNeeded({QStringLiteral("id"), QStringLiteral("sn")}, used, result, args);
    if (!value.isValid())
        return false;
    result.insert(QStringLiteral("used"), used);
    result.insert(QStringLiteral("value"), value.toString());
    return true;
}

bool CoreState::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    DudedeCore* core = context()->core(args.value(QStringLiteral("node")).toInt());
    if (!core) {
        result.insert(QStringLiteral("error"), QStringLiteral("This node index does not exist"));
        return false;
    }
    result.insert(QStringLiteral("deviceStarted"), core->isDeviceStarted());
    result.insert(QStringLiteral("frequency"), jsonNumber(core->getCurrentDeviceFrequency()));
    result.insert(QStringLiteral("channels"), core->getCurrentMontageChannelNames().join(QLatin1Char(',')));
    return true;
}

void addTestCommands(HTWSServer& server, ApplicationContext* context)
{
    server.commands << new Echo(&server) << new SecretEcho(&server) << new OddValues(&server) << new Wait(&server)
                    << new NeedsValue(&server) << new NeedsIdOrSn(&server) << new BlockingText(&server) << new CoreState(context, &server);
    server.updateCommandReference();
}
