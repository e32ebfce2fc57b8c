#include "apphelper.h"

#include "instancelock.h"
#include "processlister.h"
#include "prompter.h"
#include "texthelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <cstdio>
#include <windows.h>
#include <psapi.h>
#endif

namespace {

constexpr int PassEventTimeMs = 1000;

ProcessLister* g_lister = nullptr;

QString tr(const char* text)
{
    return QCoreApplication::translate("Generic", text);
}

QString buttonText(const QList<QString>& given, int index, const char* fallback)
{
    return index < given.size() ? given.at(index) : tr(fallback);
}

Prompt makePrompt(const QString& title, const QString& text, QMessageBox::Icon icon, QList<PromptButton> buttons,
                  QWidget* parent = nullptr, bool stayOnTop = true)
{
    Prompt prompt;
    prompt.title = title;
    prompt.text = text;
    prompt.icon = icon;
    prompt.buttons = std::move(buttons);
    prompt.parent = parent;
    prompt.stayOnTop = stayOnTop;
    return prompt;
}

// The application's own image name as the process list shows it.
QString ownImage()
{
    return QCoreApplication::applicationName() + AppHelper::processLister()->imageSuffix();
}

} // namespace

namespace AppHelper {

QString OS()
{
    static const QString os = [] {
        const QString product = QSysInfo::productType().toLower();
        auto has = [&product](std::initializer_list<const char*> words) {
            for (const char* w : words) {
                if (product.contains(QLatin1String(w)))
                    return true;
            }
            return false;
        };
        if (has({"windows", "winrt"}))
            return QStringLiteral("windows");
        if (has({"android"}))
            return QStringLiteral("android");
        if (has({"osx", "mac"}))
            return QStringLiteral("macos");
        if (has({"ios"}))
            return QStringLiteral("ios");
        if (has({"tvos"}))
            return QStringLiteral("tvos");
        if (has({"watchos"}))
            return QStringLiteral("watchos");
        if (has({"ubuntu", "linux", "manjaro", "centos", "fedora", "raspberry"}))
            return QStringLiteral("linux");
        // Debian, Arch, openSUSE... name their distribution, not the kernel.
        if (QSysInfo::kernelType() == QLatin1String("linux"))
            return QStringLiteral("linux");
        return QStringLiteral("unix");
    }();
    return os;
}

QString appVersion(bool full)
{
    QString v = QCoreApplication::applicationVersion();
    if (v.isEmpty())
        v = QStringLiteral("1.2.0");
    if (v.count(QLatin1Char('.')) == 3)
        v.truncate(v.lastIndexOf(QLatin1Char('.')));
    if (full)
        return v;
    if (v.count(QLatin1Char('.')) == 2)
        v.truncate(v.lastIndexOf(QLatin1Char('.')));
    return v;
}

void WindowsConsole()
{
#ifdef Q_OS_WIN
    FreeConsole();
    AllocConsole();
    AttachConsole(GetCurrentProcessId());
    FILE* stream = nullptr;
    freopen_s(&stream, "CON", "w", stdout);
    freopen_s(&stream, "CON", "w", stderr);
    freopen_s(&stream, "CON", "r", stdin);
#endif
}

ProcessLister* setProcessLister(ProcessLister* lister)
{
    ProcessLister* previous = g_lister;
    g_lister = lister;
    return previous;
}

ProcessLister* processLister()
{
    static const std::unique_ptr<ProcessLister> platform = ProcessLister::createDefault();
    return g_lister ? g_lister : platform.get();
}

QList<QString> getRunningApps()
{
    QList<QString> names;
    for (const RunningProcess& p : processLister()->processes())
        names.append(p.imageName);
    return names;
}

QList<QString> findRunningApps(QList<QString> names)
{
    const QString suffix = processLister()->imageSuffix();
    QList<QString> candidates;
    for (QString name : names) {
        if (name.endsWith(QLatin1String(".exe")))
            name.chop(4);
        candidates << name + suffix << name + QLatin1Char('d') + suffix;
    }
    const QString own = ownImage();
    bool ownSkipped = false;
    QList<QString> found;
    for (const QString& image : getRunningApps()) {
        if (!candidates.contains(image, Qt::CaseInsensitive))
            continue;
        if (!ownSkipped && image.compare(own, Qt::CaseInsensitive) == 0) {
            ownSkipped = true;
            continue;
        }
        found.append(image);
    }
    return found;
}

bool checkAndCloseIfAppsRunning(QList<QString> names, int repeats, InstanceLock* lock)
{
    auto look = [&names, lock] {
        QList<QString> found = findRunningApps(names);
        if (lock && !lock->tryAcquire() && !found.contains(ownImage(), Qt::CaseInsensitive))
            found.append(ownImage());
        return found;
    };
    QList<QString> found = look();
    if (found.isEmpty())
        return false;
    for (int i = 0; i < repeats; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, PassEventTimeMs);
        found = look();
    }
    if (found.isEmpty())
        return false;
    const QString text = tr("Cannot start because") + QLatin1Char(' ')
        + (found.size() == 1 ? tr("this app is already running") : tr("these apps are already running"))
        + QStringLiteral(":\n") + found.join(QLatin1Char('\n'));
    warningMessage(text, QString(), QMessageBox::Warning);
    return true;
}

bool isAppRunnning(QString name)
{
    return getRunningApps().contains(name, Qt::CaseInsensitive);
}

int appsRunnning(QString name)
{
    int count = 0;
    for (const QString& image : getRunningApps())
        count += image.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

bool checkNumberOfApps(QString name)
{
    const QString suffix = processLister()->imageSuffix();
    if (!name.endsWith(suffix))
        name += suffix;
    int count = 0;
    for (const QString& image : getRunningApps()) {
        if (image.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (++count >= 2) {
            warningMessage(name + tr(" уже запущено."), QString(), QMessageBox::Warning);
            return true;
        }
    }
    return false;
}

bool applicationIsRunning(QString name)
{
#ifdef Q_OS_WIN
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return false;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (!process)
            continue;
        wchar_t base[MAX_PATH] = L"<unknown>";
        HMODULE module = nullptr;
        DWORD needed = 0;
        if (EnumProcessModules(process, &module, sizeof(module), &needed))
            GetModuleBaseNameW(process, module, base, MAX_PATH);
        CloseHandle(process);
        if (QString::fromWCharArray(base).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
#else
    return isAppRunnning(name);
#endif
}

void closeApp(QString name)
{
    processLister()->kill(name);
}

void warningMessage(QString text, QString title, QMessageBox::Icon icon)
{
    Prompter::current()->ask(makePrompt(title, text, icon, {}));
}

bool confirmDialog(QString title, QString text, QMessageBox::Icon icon, QList<QString> buttons)
{
    const Prompt prompt = makePrompt(title, text, icon,
                                     {{buttonText(buttons, 0, "Yes"), QMessageBox::YesRole},
                                      {buttonText(buttons, 1, "No"), QMessageBox::NoRole}});
    return Prompter::current()->ask(prompt).button == 0;
}

int confirmDialogWithCancel(QString title, QString text, QMessageBox::Icon icon, QList<QString> buttons)
{
    const Prompt prompt = makePrompt(title, text, icon,
                                     {{buttonText(buttons, 0, "Ok"), QMessageBox::YesRole},
                                      {buttonText(buttons, 1, "No"), QMessageBox::NoRole},
                                      {buttonText(buttons, 2, "Cancel"), QMessageBox::RejectRole}});
    const int pressed = Prompter::current()->ask(prompt).button;
    const int result = pressed == 0 ? 1 : pressed == 1 ? 0 : -1;
    QStringList texts;
    for (const PromptButton& b : prompt.buttons)
        texts << b.text;
    qDebug() << "RES" << result << texts;
    return result;
}

namespace {

PromptAnswer askWithCheckBox(Prompt prompt, const QString& checkBoxText, bool* state, const QString& style)
{
    prompt.checkBoxText = checkBoxText;
    prompt.checkBoxStyle = style;
    prompt.checkBoxChecked = state && *state;
    const PromptAnswer answer = Prompter::current()->ask(prompt);
    if (state && !checkBoxText.isEmpty())
        *state = answer.checkBoxChecked;
    return answer;
}

} // namespace

bool confirmDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool* state, QString checkBoxStyle,
                               QMessageBox::Icon icon, QWidget* parent)
{
    const Prompt prompt = makePrompt(title, text, icon,
                                     {{tr("Ok"), QMessageBox::YesRole}, {tr("No"), QMessageBox::NoRole}}, parent, false);
    const bool accepted = askWithCheckBox(prompt, checkBoxText, state, checkBoxStyle).button == 0;
    qDebug() << "MB RESULT" << accepted;
    return accepted;
}

bool infoDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool* state, QString checkBoxStyle,
                            QMessageBox::Icon icon, QWidget* parent)
{
    // With one button, every way of closing the box presses it.
    askWithCheckBox(makePrompt(title, text, icon, {{tr("Ok"), QMessageBox::YesRole}}, parent, false), checkBoxText,
                    state, checkBoxStyle);
    return true;
}

QString findInResources(QString name)
{
    QDirIterator it(QStringLiteral(":"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(name))
            return path.startsWith(QLatin1Char(':')) ? QStringLiteral("qrc") + path : path;
    }
    return QString();
}

QString getFileFilterString(QString title, QList<QString> types)
{
    QString filter = title.isEmpty() ? QString(QLatin1String("")) : title + QLatin1Char(' ');
    if (types.isEmpty())
        return filter;
    QList<QString> normalised;
    for (QString type : types) {
        if (type.startsWith(QLatin1String("*.")))
            type.remove(0, 2);
        else if (type.startsWith(QLatin1Char('.')))
            type.remove(0, 1);
        if (!type.isEmpty())
            normalised.append(type);
    }
    return filter + QLatin1Char('(') + TextHelper::join(normalised, QStringLiteral(" "), QStringLiteral("*."))
        + QStringLiteral(");");
}

void showInFolder(QString path)
{
    const QFileInfo info(path);
#ifdef Q_OS_WIN
    const QStringList args = info.isDir()
        ? QStringList{QDir::toNativeSeparators(path)}
        : QStringList{QStringLiteral("/select,"), QDir::toNativeSeparators(path)};
    if (QProcess::startDetached(QStringLiteral("explorer"), args))
        return;
#endif
    // No file manager that selects a file here: open its folder.
    const QString folder = info.isDir() ? path : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void openExplorer(QString path)
{
#ifdef Q_OS_WIN
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QProcess::startDetached(QStringLiteral("explorer.exe"), {path});
#else
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

bool startApp(QString program, QList<QString> arguments, QString workingFolder)
{
    return QProcess::startDetached(program, arguments, workingFolder);
}

void quit()
{
    QCoreApplication::quit();
}

void restart(QList<QString> arguments)
{
    quit();
    const QStringList current = QCoreApplication::arguments();
    if (!current.isEmpty())
        QProcess::startDetached(current.first(), arguments);
}

void restart()
{
    // The first argument is the executable itself, not an argument of it.
    restart(QCoreApplication::arguments().mid(1));
}

void clearList(QList<QObject*>& list)
{
    for (QObject* o : list)
        delete o;
    list.clear();
}

} // namespace AppHelper
