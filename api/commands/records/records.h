#pragma once

#include "dataservercommand.h"
#include "recordfiles.h"

#include <QJsonArray>

#include <optional>

class ConfinedFolder;

// "records": lists, reads, writes and deletes the recording files of the
// data folder (top level only). Every name a client gives stays inside that
// folder, "set" writes only the record extensions and atomically, and neither
// "set" nor "delete" touches a file of a name a recording holds (from the
// answer of its start until it closes; RecordingName::holdForChange).
class Records : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

private:
    // Settles what a crash left of the program's own recordings (CrashedRecordings), then lists;
    // false with "error" beside an empty list when the folder cannot be read.
    bool listFiles(const QString& folder, QJsonObject& result) const;
    // The starts of every slot that failed after their answer, oldest first.
    QJsonArray failedStarts() const;
    bool getFiles(const QString& folder, const QString& path, const QStringList& selection,
                  QJsonObject& result) const;
    bool deleteFiles(const QString& folder, const QString& path, const QStringList& selection,
                     QJsonObject& result) const;
    bool setFile(const QString& folder, const QString& path, QMap<QString, QString>& args,
                 QJsonObject& result) const;
};
