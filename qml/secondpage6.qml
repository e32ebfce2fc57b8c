import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtWebEngine
import io.qt.examples.backend 1.0

// The application window: a splash screen while start-up installs the web
// front end, then the local view (our front end, from the program's own
// HTTP server) and the platform view (the cloud platform's page), one shown
// at a time. Every 50 ms both pages are asked for queued messages; window
// messages are handled here, all others go to the command API through
// `backend`, and each reply goes back into the page that sent it.
ApplicationWindow {
    id: appWin
    objectName: "appWin"

    x: initialX
    y: initialY
    width: initialWidth
    height: initialHeight
    visibility: Qt.platform.os === "android" ? Window.FullScreen : Window.AutomaticVisibility
    visible: true
    title: Qt.application.displayName
    color: backend.mainBgColor

    property bool noburger: true
    property var webView: null
    property var webViewVexa: null
    property bool webViewVexaGood: true
    property int tabIndex: -1
    // The local view failed to load: the splash screen says so.
    property bool localFailed: false

    // The last page whose messages were ignored (warned about once).
    property string ignoredPage: ""

    readonly property string grabScript: "if (typeof grabMessages === 'function') grabMessages()"

    onClosing: (close) => {
        if (Qt.platform.os === "android")
            close.accepted = false
    }

    BackEnd {
        id: backend
        onNewLoadingMessage: (msg) => {
            if (!appWin.localFailed)
                loadingText.text = msg
        }
        onCanOpenWebView: {
            if (appWin.webView === null)
                timer.start()
        }
        onUserGuidChanged: {
            if (appWin.webViewVexa !== null)
                appWin.webViewVexa.url = appWin.vexaUrl()
        }
    }

    WebEngineProfile {
        id: webProfile
        storageName: "Profile"
        offTheRecord: false

        onDownloadRequested: (download) => {
            const path = backend.saveFile(download.suggestedFileName)
            if (path === "") {
                download.cancel()
                return
            }
            const slash = path.lastIndexOf("/")
            download.downloadDirectory = path.substring(0, slash)
            download.downloadFileName = path.substring(slash + 1)
            download.accept()
        }
        onDownloadFinished: (download) => {
            // An interrupted or cancelled download is never opened.
            if (download.state === WebEngineDownloadRequest.DownloadCompleted)
                backend.openFile(download.downloadDirectory + "/" + download.downloadFileName)
        }
    }

    Component {
        id: webViewComponent

        WebEngineView {
            id: pageView
            property var loadedActions: null
            property var failedActions: null
            // This view's tab is the one on screen. A view is never made
            // invisible: the engine ends the whole program when the page
            // process of an invisible view ends. The view not shown lies
            // transparent under the shown one and takes no input.
            property bool shown: false
            // The page's render process ended (crash, kill, out of memory)
            // and the view has not loaded again since: nothing calls into it
            // (no scripts) until the reload has brought a page back.
            property bool renderGone: false
            // Page process ends in a row, each within a minute of the reload
            // before it: a page that ends again at once is reloaded after a
            // growing pause instead of in a loop that only burns the processor.
            property int renderEndsInARow: 0
            property double lastReloadAt: 0

            Timer {
                id: reloadTimer
                repeat: false
                onTriggered: {
                    pageView.lastReloadAt = Date.now()
                    pageView.reload()
                }
            }

            anchors.fill: parent
            profile: webProfile
            z: shown ? 1 : 0
            opacity: shown ? 1 : 0
            enabled: shown

            onRenderProcessTerminated: (terminationStatus, exitCode) => {
                renderGone = true
                const now = Date.now()
                renderEndsInARow = lastReloadAt > 0 && now - lastReloadAt < 60000 ? renderEndsInARow + 1 : 1
                // The first end reloads at once; again and again: 1, 2, 4 ... 30 s.
                const delayMs = renderEndsInARow <= 1 ? 0 : Math.min(30000, 1000 * Math.pow(2, renderEndsInARow - 2))
                console.warn("The web engine's page process of " + objectName + " ended (status "
                             + terminationStatus + ", exit code " + exitCode + "): reloading the page"
                             + (delayMs > 0 ? " in " + delayMs / 1000 + " s" : ""))
                // Never from inside the engine's own notification.
                reloadTimer.interval = Math.max(1, delayMs)
                reloadTimer.restart()
            }

            onLoadingChanged: (loadRequest) => {
                if (renderGone && loadRequest.status !== WebEngineView.LoadStartedStatus) {
                    renderGone = false
                    if (loadRequest.status === WebEngineView.LoadSucceededStatus)
                        console.warn("The page of " + objectName + " is back")
                }
                // The engine also reports a text with successful loads (an
                // HTTP status of 200); only real failures are errors. An
                // HTTP error status means the page is not there either.
                const httpError = loadRequest.errorDomain === WebEngineLoadingInfo.HttpStatusCodeDomain
                    && loadRequest.errorCode >= 400
                const failed = loadRequest.status === WebEngineView.LoadFailedStatus
                    || (loadRequest.status === WebEngineView.LoadSucceededStatus && httpError)
                if (failed) {
                    // For a status the engine's text is a page template.
                    const error = httpError || !loadRequest.errorString ? "HTTP " + loadRequest.errorCode
                                                                        : loadRequest.errorString
                    console.error("localError!", error)
                    if (failedActions)
                        failedActions(error)
                } else if (loadRequest.status === WebEngineView.LoadSucceededStatus) {
                    if (loadedActions)
                        loadedActions()
                }
            }
        }
    }

    function wv(url, loadingMain, desktopVisible, onLoadedFunc, onLoadedErrorFunc, name) {
        return webViewComponent.createObject(appWin.contentItem, {
            objectName: name ? name : "myWebView",
            shown: desktopVisible,
            loadedActions: onLoadedFunc,
            failedActions: onLoadedErrorFunc,
            url: url
        })
    }

    function createWV() {
        const mode = noburger ? "/?mode=noburger" : "/?mode=inset"
        // The page opens its WebSocket on the port named by "ws".
        webView = wv("http://127.0.0.1:" + backend.serverPort + mode + "&ws=" + backend.webSocketPort, true, true,
            function() {
                localFailed = false
                loader.state = ""
                splash.visible = false
            },
            function(error) {
                showLocalFailure(error)
            },
            "myWebView")
        webViewVexa = wv(vexaUrl(), false, false,
            function() {
                timerVexaReload.stop()
                webViewVexaGood = true
                showTab(-1)
            },
            function() {
                webViewVexaGood = false
                show(webViewVexa, false)
                showTab(-1)
                timerVexaReload.start()
            },
            "myWebViewVexa")
    }

    function showLocalFailure(error) {
        localFailed = true
        loader.state = ""
        loader.visible = false
        loadingText.text = qsTr("The user interface could not be loaded.") + "\n"
            + (error ? error + "\n" : "") + qsTr("Restart the program; if this persists, check that nothing else uses port %1.").arg(backend.serverPort)
    }

    function vexaUrl() {
        return backend.webAdress + "?cur=" + encodeURIComponent(backend.userGuid)
    }

    function reloadVexa() {
        if (webViewVexa !== null)
            webViewVexa.url = vexaUrl()
    }

    function show(view, on) {
        if (view !== null)
            view.shown = on
    }

    function showTab(index) {
        if (!noburger)
            return
        if (index === -1)
            index = tabIndex < 0 ? 0 : tabIndex
        if (index === 0) {
            show(webView, true)
            show(webViewVexa, false)
            noConnection.visible = false
        } else {
            if (webViewVexa !== null) {
                noConnection.visible = !webViewVexaGood
                show(webViewVexa, webViewVexaGood)
            }
            show(webView, false)
        }
        tabIndex = index
    }

    // The queued messages of a page, or null: a result that is empty, not
    // text, not a JSON array or holds anything but strings is dropped.
    function messageList(result) {
        if (typeof result !== "string" || result === "" || result === "[]")
            return null
        let list
        try {
            list = JSON.parse(result)
        } catch (e) {
            return null
        }
        if (!Array.isArray(list))
            return null
        for (let i = 0; i < list.length; ++i) {
            if (typeof list[i] !== "string")
                return null
        }
        return list
    }

    function handleMessages(view, which, result) {
        const list = messageList(result)
        if (list === null)
            return
        // A page that navigated away from where it belongs gets no say.
        if (!backend.acceptsOrigin(which, view.url)) {
            const page = String(view.url)
            if (page !== ignoredPage) {
                ignoredPage = page
                console.warn("Page messages ignored: the page is not on its expected origin")
            }
            return
        }
        const platform = which === BackEnd.PlatformView
        for (let i = 0; i < list.length; ++i) {
            // A command may run the event loop (a cloud call), and the page's
            // process may end meanwhile: the rest of its list is dropped.
            if (view.renderGone)
                return
            const message = list[i]
            if (message === "swipeLeft") {
                showTab(1)
            } else if (message === "swipeRight") {
                showTab(0)
            } else if (platform && message === "reloadVexa") {
                reloadVexa()
            } else if (platform && message.startsWith("vexaCommand")) {
                view.runJavaScript(backend.guardedScript(which, message.substring(11)))
            } else {
                let reply
                if (platform) {
                    reply = backend.platformMessage(message)
                } else {
                    backend.webMessage = message
                    reply = backend.webMessage
                }
                if (!view.renderGone)
                    view.runJavaScript(backend.replyScript(which, reply))
            }
        }
    }

    function pollPage(view, which) {
        if (view.renderGone)
            return
        view.runJavaScript(grabScript, function(result) {
            // The process may have ended since the poll went out.
            if (!view.renderGone)
                handleMessages(view, which, result)
        })
    }

    Timer {
        id: timerExchange
        interval: 50
        repeat: true
        running: appWin.noburger
        onTriggered: {
            if (appWin.webViewVexa === null)
                return
            appWin.pollPage(appWin.webViewVexa, BackEnd.PlatformView)
            if (appWin.webView === null)
                return
            appWin.pollPage(appWin.webView, BackEnd.LocalView)
        }
    }

    Timer {
        id: timer
        interval: Qt.platform.os === "android" ? 3000 : 1000
        repeat: false
        onTriggered: {
            stop()
            appWin.createWV()
        }
    }

    Timer {
        id: timerVexaReload
        interval: 2000
        repeat: false
        onTriggered: {
            if (appWin.webViewVexa !== null)
                appWin.webViewVexa.reload()
        }
    }

    Rectangle {
        id: noConnection
        objectName: "noConnection"
        anchors.fill: parent
        z: 5
        visible: false
        color: backend.mainBgColor

        Column {
            anchors.centerIn: parent
            width: parent.width
            spacing: 12

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 100
                height: 100
                source: backend.noConnectionImage
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: backend.loadingTextColor
                text: qsTr("Failed to connect to the server") + "\n" + qsTr("Check your internet connection") + "\n\n"
                    + qsTr("Reconnecting") + "...\n\n"
            }
            Button {
                objectName: "returnButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Return")
                onClicked: appWin.showTab(0)
            }
        }
    }

    Rectangle {
        id: splash
        objectName: "splash"
        anchors.fill: parent
        z: 10
        color: backend.mainBgColor

        Column {
            anchors.centerIn: parent
            width: parent.width

            Item {
                width: parent.width
                height: 60
            }
            Item {
                width: parent.width
                height: 300
                Image {
                    anchors.centerIn: parent
                    width: 300
                    height: 300
                    source: backend.splashImage
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }
            Item {
                width: parent.width
                height: 32
                Image {
                    id: loader
                    objectName: "loader"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    source: backend.loaderImage
                    smooth: true
                    mipmap: true

                    states: State {
                        name: "rotated"
                        PropertyChanges {
                            target: loader
                            rotation: 180
                        }
                    }
                    // Spins from the moment it enters "rotated"; leaving the
                    // state stops it.
                    transitions: Transition {
                        to: "rotated"
                        RotationAnimation {
                            target: loader
                            from: 0
                            to: 360
                            duration: 2000
                            loops: Animation.Infinite
                        }
                    }
                }
            }
            Item {
                width: parent.width
                height: 10
            }
            Text {
                id: loadingText
                objectName: "loadingText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAnywhere
                color: appWin.localFailed ? "#B3261E" : backend.loadingTextColor
                font.pixelSize: 16
            }
        }
    }

    Component.onCompleted: {
        loader.state = "rotated"
        loadingText.text = qsTr("Loading") + "..."
    }
}
