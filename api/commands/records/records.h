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
    bool listFiles(const QString& folder, QJsonObject& result) const;
    // Removes the recording's signal files that hold no record (the header alone, as a start killed
    // within its first record leaves them) unless a start or a recording holds the name, with a
    // line in its event log; `kinds` and `names` (its files as listed) lose them.
    // `signal` holds what each signal file's header says (in the order of kinds).
    void removeEmptySignalFiles(const ConfinedFolder& folder, const QString& base, const QStringList& running,
                                QStringList& kinds, QStringList& names,
                                QList<std::optional<RecordFiles::SignalFile>>& signal) const;
    // The starts of every slot that failed after their answer, oldest first.
    QJsonArray failedStarts() const;
    bool getFiles(const QString& folder, const QString& path, const QStringList& selection,
                  QJsonObject& result) const;
    bool deleteFiles(const QString& folder, const QString& path, const QStringList& selection,
                     QJsonObject& result) const;
    bool setFile(const QString& folder, const QString& path, QMap<QString, QString>& args,
                 QJsonObject& result) const;
};
