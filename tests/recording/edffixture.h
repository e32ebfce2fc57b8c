#pragma once

// Builds small EDF/EDF+/BDF/BDF+ files byte by byte, so that tests can break any
// field on purpose and check what readers make of it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct EdfFixture {
    bool bdf = false;
    bool plus = true;
    QStringList labels {"O1"};
    QList<int> samplesPerRecord {10};
    int records = 3;
    QByteArray startOffset = "0";           // time-keeping onset of record 0 ("0.25" for a quarter second)
    QList<QByteArray> tals;                 // extra TAL of record r (after the time-keeping TAL), raw bytes
    int annotationSamples = 57;             // samples of the annotation signal (EDF: 2 bytes each)
    std::function<int(int, int)> digital;   // digital value of signal s, sample i; default: i % 100 - 50
    double physMin = -3276.8;
    double physMax = 3276.7;
    QByteArray startDate = "05.03.24";
    QByteArray startTime = "10.20.30";
    QByteArray patient = "X X X X";
    QByteArray recording = "Startdate 05-MAR-2024 X X X";
    QByteArray duration = "1";             // record duration field (time-keeping steps assume whole seconds)

    QByteArray build() const;

    // Offsets of fields in the built file (n = all signals, annotation signal included).
    int signalCount() const { return int(labels.size()) + (plus ? 1 : 0); }
    int headerSize() const { return (signalCount() + 1) * 256; }
    int recordSize() const;
    int fieldOffset(int fieldIndex, int signal) const; // 0 label .. 9 reserved
};

// One TAL: onset, optional 0x15 + duration, 0x14, each text followed by 0x14, then 0x00.
QByteArray tal(const QByteArray& onset, const QByteArray& duration, const QList<QByteArray>& texts);

// Writes bytes to a file; true on success.
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
// Channel labels "Ch0" .. "Ch<n-1>".
QStringList channelLabels(int n);
