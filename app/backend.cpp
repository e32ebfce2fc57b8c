/*
 * Implements BackEnd on top of one set of process-wide state that every instance shares. The
 * static setters fill that state at start-up, the getters read it, and the broadcast functions
 * emit a signal on each live instance. Page messages go through process() to the installed
 * processor; platform-page messages first pass PlatformCommandFilter. Replies and page scripts are
 * wrapped in a check of window.location.origin, so they run only while the page is on the view's
 * expected origin. Saved downloads are opened directly or shown in their folder, depending on
 * their suffix.
 */
#include "backend.h"

#include "apphelper.h"
#include "backendhelper.h"
#include "kelvorasettings.h"
#include "platformcommandfilter.h"
#include "scriptliteral.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMetaClassInfo>
#include <QtQml/qqml.h>

namespace {

// The constructor adds each instance to instances and the destructor removes it, so a broadcast
// reaches only live objects.
struct Shared
{
    QList<BackEnd*> instances;
    QString webAdress = BackEnd::defaultWebAdress();
    BackEnd::MessageProcessor processor;
    int serverPort = BackEnd::DefaultServerPort;
    int webSocketPort = BackEnd::DefaultWebSocketPort;
    BackEnd::TextSource userGuid;
    BackEnd::SaveFileChooser saveFileChooser;
};

// A function-local static, built on first use, so the defaults (defaultWebAdress reads the
// meta-object) are computed then rather than during static initialisation.
Shared& shared()
{
    static Shared s;
    return s;
}

// Downloads of these kinds are the program's own data and documents; a
// downloaded file of any other kind (a program, a script) is shown in its
// folder instead of being run by the desktop's handler.
bool opensDirectly(const QFileInfo& file)
{
    static const QStringList kinds = {QStringLiteral("edf"),  QStringLiteral("bdf"),  QStringLiteral("kvd"),
                                      QStringLiteral("kvx"),  QStringLiteral("log"),  QStringLiteral("txt"),
                                      QStringLiteral("csv"),  QStringLiteral("json"), QStringLiteral("pdf"),
                                      QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg")};
    // The suffix is compared lower-cased, so "Report.PDF" opens directly; a name without a suffix
    // gives "" and is shown in its folder.
    return kinds.contains(file.suffix().toLower());
}

} // namespace

BackEnd::BackEnd(QObject* parent) : QObject(parent)
{
    shared().instances.append(this);
}

BackEnd::~BackEnd()
{
    shared().instances.removeAll(this);
}

void BackEnd::registerQmlType()
{
    qmlRegisterType<BackEnd>("io.qt.examples.backend", 1, 0, "BackEnd");
}

void BackEnd::setMessageProcessor(MessageProcessor processor)
{
    shared().processor = std::move(processor);
}

void BackEnd::setServerPort(int port)
{
    shared().serverPort = port;
}

void BackEnd::setWebSocketPort(int port)
{
    shared().webSocketPort = port;
}

void BackEnd::setUserGuidSource(TextSource source)
{
    shared().userGuid = std::move(source);
}

void BackEnd::setSaveFileChooser(SaveFileChooser chooser)
{
    shared().saveFileChooser = std::move(chooser);
}

void BackEnd::broadcastCanOpenWebView()
{
    // A copy: a receiver may destroy an instance while this runs.
    const QList<BackEnd*> instances = shared().instances;
    for (BackEnd* b : instances)
        emit b->canOpenWebView();
}

void BackEnd::broadcastLoadingMessage(QString msg)
{
    const QList<BackEnd*> instances = shared().instances;
    for (BackEnd* b : instances)
        emit b->newLoadingMessage(msg);
}

void BackEnd::broadcastUserGuidChanged()
{
    const QList<BackEnd*> instances = shared().instances;
    for (BackEnd* b : instances)
        emit b->userGuidChanged();
}

void BackEnd::broadcastWebAdress(QString address)
{
    // An unchanged address emits nothing, so a binding that writes back the same value does not
    // loop.
    if (address == shared().webAdress)
        return;
    shared().webAdress = address;
    const QList<BackEnd*> instances = shared().instances;
    for (BackEnd* b : instances)
        emit b->webAdressChanged();
}

QString BackEnd::defaultWebAdress()
{
    const QMetaObject& meta = KelvoraSettings::staticMetaObject;
    const int index = meta.indexOfClassInfo("TessarineServerDefault");
    if (index < 0)
        return QString();
    // The class info holds the default as written in the source, quotes
    // included.
    QString value = QString::fromUtf8(meta.classInfo(index).value());
    // Only a value quoted at both ends is stripped: "\"abc\"" (5 characters) becomes "abc", while
    // a lone quote (size 1) is kept as it is.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

QString BackEnd::originOf(const QUrl& url)
{
    // A URL without a host yields "", which never equals a non-empty expected origin.
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port(defaultPort);
    if (port != defaultPort && port >= 0)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

QString BackEnd::process(const QString& msg)
{
    const MessageProcessor& processor = shared().processor;
    // Without an installed processor every message is answered with "".
    return processor ? processor(msg) : QString();
}

void BackEnd::setWebMessage(QString msg)
{
    // The signal is emitted even when the reply equals the previous one, so QML sees every reply.
    m_webMessage = process(msg);
    emit webMessageChanged();
}

QString BackEnd::platformMessage(const QString& msg)
{
    QString command;
    // When the filter refuses, command holds the refused command's name and the processor is not
    // run.
    if (!PlatformCommandFilter::isAllowed(msg, &command)) {
        qDebug() << "BackEnd: the platform page may not run" << command;
        return PlatformCommandFilter::refusalReply(command);
    }
    return process(msg);
}

int BackEnd::serverPort() const
{
    return shared().serverPort;
}

int BackEnd::webSocketPort() const
{
    return shared().webSocketPort;
}

QString BackEnd::webAdress() const
{
    return shared().webAdress;
}

void BackEnd::setWebAdress(QString address)
{
    // When the address changes, the broadcast already signals every instance, this one included;
    // the emit below signals this instance in every case.
    if (address != shared().webAdress)
        broadcastWebAdress(address);
    emit webAdressChanged();
}

QString BackEnd::userGuid() const
{
    const TextSource& source = shared().userGuid;
    return source ? source() : QString();
}

QString BackEnd::imageAddress(const QString& name)
{
    return QStringLiteral("qrc:/") + QCoreApplication::applicationName() + QStringLiteral("/Images/") + name;
}

QString BackEnd::splashImage() const
{
    return imageAddress(QStringLiteral("splash-x2.png"));
}

QString BackEnd::loaderImage() const
{
    return imageAddress(QStringLiteral("loader.png"));
}

QString BackEnd::noConnectionImage() const
{
    return imageAddress(QStringLiteral("no-connection.png"));
}

QString BackEnd::expectedOrigin(int view) const
{
    if (view == LocalView)
        return QStringLiteral("http://127.0.0.1:") + QString::number(serverPort());
    if (view == PlatformView)
        return originOf(QUrl(webAdress()));
    // An unknown view has no expected origin, so acceptsOrigin returns false for it.
    return QString();
}

bool BackEnd::acceptsOrigin(int view, const QUrl& pageUrl) const
{
    const QString expected = expectedOrigin(view);
    return !expected.isEmpty() && originOf(pageUrl) == expected;
}

QString BackEnd::replyScript(int view, const QString& reply) const
{
    // Both the origin and the reply go through ScriptLiteral::quote, so the reply reaches
    // parseMessage as a single string argument. The origin is compared when the script runs in the
    // page, not when it is built.
    return QStringLiteral("if (window.location.origin === ") + ScriptLiteral::quote(expectedOrigin(view))
        + QStringLiteral(") kelvora.parseMessage(") + ScriptLiteral::quote(reply) + QStringLiteral(")");
}

QString BackEnd::guardedScript(int view, const QString& script) const
{
    // Indirect eval runs the text as a script of the page's global scope,
    // as if the page had run it itself.
    return QStringLiteral("if (window.location.origin === ") + ScriptLiteral::quote(expectedOrigin(view))
        + QStringLiteral(") (0, eval)(") + ScriptLiteral::quote(script) + QStringLiteral(")");
}

void BackEnd::callLoaded()
{
    qDebug() << "LOADED BACKEND";
    emit BackEndHelper::instance()->pageLoaded();
}

bool BackEnd::checkImage(QVariant image)
{
    const QImage picture = image.value<QImage>();
    if (picture.isNull())
        return false;
    // Ten points on the diagonal are sampled. For a 200×100 image, dx=20 and dy=10, giving (0,0),
    // (20,10) … (180,90). The result is true as soon as one sampled point has alpha above 0. Below
    // 10 pixels wide, dx is 0, so every sample has x 0.
    const int dx = picture.width() / 10;
    const int dy = picture.height() / 10;
    for (int i = 0; i < 10; ++i) {
        if (qAlpha(picture.pixel(i * dx, i * dy)) > 0)
            return true;
    }
    return false;
}

QString BackEnd::saveFile(QString filename)
{
    qDebug() << "Downloading file";
    const SaveFileChooser& chooser = shared().saveFileChooser;
    // An installed chooser replaces the desktop dialog entirely.
    if (chooser)
        return chooser(filename);
    return QFileDialog::getSaveFileName(nullptr, tr("Download"), filename, QString());
}

void BackEnd::openFile(QString downpath)
{
    qDebug() << "open" << downpath;
    const QFileInfo file(downpath);
    // A path that does not exist, an empty one included, is ignored.
    if (!file.exists())
        return;
    if (opensDirectly(file))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    else
        AppHelper::showInFolder(file.absoluteFilePath());
    qDebug() << "Finished";
}
