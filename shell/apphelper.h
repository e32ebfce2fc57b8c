#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class InstanceLock;
class ProcessLister;
class QObject;
class QWidget;

// Free functions about the application as a whole: platform name and version
// text, the start-up check for running sibling applications and a second
// instance, message boxes (through Prompter), resources, file dialogs, the
// file manager and starting programs. Main thread only.
namespace AppHelper {

// The platform name: "windows", "android", "macos", "ios", "tvos",
// "watchos", "linux" or "unix". Computed once.
QString OS();
// The application version ("1.2.0" when none is set); a four-part version is
// cut to three parts, and without `full` a three-part one to two.
QString appVersion(bool full);
// Gives the process a console of its own (Windows; elsewhere nothing).
void WindowsConsole();

// The process list that the functions below read; nullptr puts the
// platform's own back. Returns the previous one (not owned).
ProcessLister* setProcessLister(ProcessLister* lister);
ProcessLister* processLister();

QList<QString> getRunningApps();
// The running images of the given applications (each also as its "d"
// variant), without the first image of this program itself.
QList<QString> findRunningApps(QList<QString> names);
// The start-up check: true (after a warning) when listed applications, or a
// second instance, still run after `repeats` further looks, each after at
// most 1000 ms of event handling. With a lock, a lock held by another live
// instance counts as this program's image running a second time.
bool checkAndCloseIfAppsRunning(QList<QString> names, int repeats, InstanceLock* lock = nullptr);
bool isAppRunnning(QString name);
int appsRunnning(QString name);
bool checkNumberOfApps(QString name);
bool applicationIsRunning(QString name);
void closeApp(QString name);

void warningMessage(QString text, QString title = QString(), QMessageBox::Icon icon = QMessageBox::Warning);
bool confirmDialog(QString title, QString text, QMessageBox::Icon icon = QMessageBox::Question,
                   QList<QString> buttons = {});
int confirmDialogWithCancel(QString title, QString text, QMessageBox::Icon icon = QMessageBox::Question,
                            QList<QString> buttons = {});
bool confirmDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool* state,
                               QString checkBoxStyle = QString(), QMessageBox::Icon icon = QMessageBox::Question,
                               QWidget* parent = nullptr);
bool infoDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool* state,
                            QString checkBoxStyle = QString(), QMessageBox::Icon icon = QMessageBox::Information,
                            QWidget* parent = nullptr);

// The first resource path ending with the name, as a "qrc:" address; a null
// text when none matches.
QString findInResources(QString name);
// "Title (*.a *.b);" for a file dialog.
QString getFileFilterString(QString title, QList<QString> types);
void showInFolder(QString path);
void openExplorer(QString path);
bool startApp(QString program, QList<QString> arguments, QString workingFolder = QString());
void quit();
void restart(QList<QString> arguments);
void restart();
void clearList(QList<QObject*>& list);

} // namespace AppHelper
