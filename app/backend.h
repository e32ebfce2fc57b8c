#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The window's bridge to the rest of the program (QML type "BackEnd",
// import "io.qt.examples.backend" 1.0): the HTTP port, the platform page's
// address, the current user, the splash screen's images and colours, the
// loading messages and the signal that lets the web views open, and the
// page bridge: page messages go to the command API through the message
// processor that start-up installs, and replies go back as script string
// literals guarded by the page's expected origin.
//
// What start-up provides, through the static setters below (all optional;
// without them messages answer "", the port is 6336 and the user is ""):
// the message processor (KelvoraModel::processWebMessage), the HTTP and
// WebSocket ports and the user identifier source (the setting UserGuid).
//
// Lives on the main thread; the window's QML creates the instances. The
// static members are main-thread state as well.
class BackEnd : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString webMessage READ webMessage WRITE setWebMessage NOTIFY webMessageChanged)
    Q_PROPERTY(int serverPort READ serverPort NOTIFY serverPortChanged)
    Q_PROPERTY(int webSocketPort READ webSocketPort NOTIFY serverPortChanged)
    Q_PROPERTY(QString webAdress READ webAdress WRITE setWebAdress NOTIFY webAdressChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString userGuid READ userGuid NOTIFY userGuidChanged)
    Q_PROPERTY(QString splashImage READ splashImage NOTIFY splashImageChanged)
    Q_PROPERTY(QString loaderImage READ loaderImage NOTIFY loaderImageChanged)
    Q_PROPERTY(QString noConnectionImage READ noConnectionImage NOTIFY loaderImageChanged)
    Q_PROPERTY(QString mainBgColor READ mainBgColor NOTIFY loaderImageChanged)
    Q_PROPERTY(QString loadingTextColor READ loadingTextColor NOTIFY loaderImageChanged)

public:
    // The two pages of the window.
    enum View { LocalView = 0, PlatformView = 1 };
    Q_ENUM(View)

    using MessageProcessor = std::function<QString(const QString&)>;
    using TextSource = std::function<QString()>;
    using SaveFileChooser = std::function<QString(const QString& proposedName)>;

    static constexpr int DefaultServerPort = 6336;
    static constexpr int DefaultWebSocketPort = 1336;

    explicit BackEnd(QObject* parent = nullptr);
    ~BackEnd() override;

    // Registers the type for QML: "BackEnd" in "io.qt.examples.backend" 1.0.
    static void registerQmlType();

    // Start-up's wiring. The processor runs every page message that is
    // passed on (synchronously, on the main thread) and returns the reply
    // text; an empty function answers "".
    static void setMessageProcessor(MessageProcessor processor);
    static void setServerPort(int port);
    // The command API's WebSocket port, handed to the local page as "?ws=".
    static void setWebSocketPort(int port);
    static void setUserGuidSource(TextSource source);
    // How saveFile() asks for a path; empty: the desktop's save dialog.
    static void setSaveFileChooser(SaveFileChooser chooser);

    static void broadcastCanOpenWebView();
    static void broadcastLoadingMessage(QString msg);
    static void broadcastUserGuidChanged();
    static void broadcastWebAdress(QString address);

    // The platform page's address before any setting gives one: the default
    // of the setting TessarineServer.
    static QString defaultWebAdress();
    // The origin (scheme://host[:port], default ports left out) of an
    // address, as a page's location.origin spells it; empty when it has none.
    static QString originOf(const QUrl& url);

    QString webMessage() const { return m_webMessage; }
    // Runs a message of the local page through the message processor; the
    // reply becomes webMessage.
    void setWebMessage(QString msg);
    int serverPort() const;
    int webSocketPort() const;
    QString webAdress() const;
    void setWebAdress(QString address);
    QString title() const { return QStringLiteral("KelvoraPro"); }
    QString userGuid() const;
    QString splashImage() const;
    QString loaderImage() const;
    QString noConnectionImage() const;
    QString mainBgColor() const { return QStringLiteral("#FFF"); }
    QString loadingTextColor() const { return QStringLiteral("#0CF"); }

    // A message of the platform page: run when PlatformCommandFilter lets it
    // through, otherwise answered with a refusal. Returns the reply.
    Q_INVOKABLE QString platformMessage(const QString& msg);
    // Whether a page now showing `pageUrl` is the page expected in `view`:
    // the local front end on http://127.0.0.1:<serverPort>, or the
    // platform page on webAdress's origin.
    Q_INVOKABLE bool acceptsOrigin(int view, const QUrl& pageUrl) const;
    Q_INVOKABLE QString expectedOrigin(int view) const;
    // The script that hands a reply to the page's kelvora.parseMessage,
    // only when the page still is on the view's expected origin.
    Q_INVOKABLE QString replyScript(int view, const QString& reply) const;
    // A script that the platform page asked to run in itself ("vexaCommand"),
    // run only while that page is on its expected origin.
    Q_INVOKABLE QString guardedScript(int view, const QString& script) const;

    Q_INVOKABLE void callLoaded();
    Q_INVOKABLE bool checkImage(QVariant image);

public slots:
    QString saveFile(QString filename);
    void openFile(QString downpath);

signals:
    void webMessageChanged();
    void webAdressChanged();
    void userGuidChanged();
    void splashImageChanged();
    void loaderImageChanged();
    void serverPortChanged(int port);
    void newLoadingMessage(QString msg);
    void canOpenWebView();

private:
    static QString process(const QString& msg);
    static QString imageAddress(const QString& name);

    QString m_webMessage;
};
