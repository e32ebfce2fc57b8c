#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class ConfinedFolder;
class NumericTableCSV;

// Writes the derived-values table (".kvd") of one recording: a time stamp, per
// channel the rhythm shares and spectral power, the two indexes with their
// thresholds, the mean power, the user-defined indexes and per channel the
// signal quality, one ";"-separated text row each time the pipeline has new
// values. Lives on its processing core's thread; the core serialises all calls.
class KVDWriter : public QObject
{
    Q_OBJECT
public:
    explicit KVDWriter(QObject* parent = nullptr);
    // Does not close the file; the owner calls close() first.
    ~KVDWriter() override;

    // Builds the columns and starts the file. True when the file is open for
    // rows; false without channels, with an empty path, or when the file could
    // not be created (an existing file is never overwritten).
    bool open(QString path, QList<QString> channelNames, QList<QString> extraColumns, bool quality);
    // The same for the file `path` inside `folder`, created through the
    // folder's descriptor: no link on its way is followed.
    bool open(const ConfinedFolder& folder, QString path, QList<QString> channelNames, QList<QString> extraColumns,
              bool quality);
    int rowCount() const;
    void setValue(int row, const QString& column, QVariant value);
    // The column that the `occurrence`-th setValue of `name` in a row fills
    // (occurrences past a name's columns fill its last one), or -1 for a name
    // the table lacks. With setValueAt, a caller that writes the same names
    // row after row looks them up once.
    int columnFor(const QString& name, int occurrence = 0) const;
    void setValueAt(int row, int column, QVariant value);
    // Differs for every open() of any writer: columns found by columnFor hold
    // while it stays the same.
    quint64 layoutId() const { return m_layoutId; }
    bool writeLastLine();
    bool close();
    QString path() const { return m_path; }

    // The column names as they stand in the file's header.
    QList<QString> columnNames() const;

    // A name as it may stand in the header: no ";" and no line breaks, which
    // would split or end the header line and shift every later field.
    static QString cleanColumnName(const QString& name);

private:
    // The columns and an empty table for them; false without channels.
    bool prepare(const QString& path, const QList<QString>& channelNames, const QList<QString>& extraColumns,
                 bool quality);
    void reportNotCreated(const QString& why) const;

    NumericTableCSV* m_table = nullptr;
    QString m_path;
    // Rows handed to the file are dropped from memory; row numbers keep
    // counting from the start of the recording.
    int m_rowsWritten = 0;
    // The names the pipeline asks for (as built from the channel and index
    // names) to their columns; a name given twice (two channels of one name)
    // owns several columns, filled in order within a row.
    QHash<QString, QList<int>> m_columnsByName;
    int m_fillRow = -1;
    QHash<QString, int> m_usesInRow;
    bool m_failureReported = false;
    quint64 m_layoutId = 0;
};
