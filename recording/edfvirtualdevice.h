#pragma once

#include "abstractdevice.h"
#include "samplepacer.h"

#include <QDateTime>
#include <QList>
#include <QString>

class EDFReader;
class NTimer;

// Plays an EDF+ or BDF+ recording as if a headset delivered it. setPath reads
// the whole file into memory; while playing, a 40 ms timer delivers the samples
// due by the monotonic clock from the play position, and after the end the
// file plays again from the start. close() frees the samples; the next
// setPath reads the file again. Lives on the thread of the core that owns it.
class EDFVirtualDevice : public AbstractDevice
{
    Q_OBJECT
public:
    static const QString deviceName;
    static constexpr int TickIntervalMs = 40;
    static constexpr float MaxSamplingRate = 100000.0f; // above what any headset delivers

    explicit EDFVirtualDevice(QObject* parent = nullptr);
    ~EDFVirtualDevice() override;

    // Loads a file. False, with no channels left to offer, when the file cannot
    // be read, holds no whole record, or its sampling rate is not above 0 and at
    // most MaxSamplingRate. The same path of an unchanged file keeps what is loaded.
    bool setPath(QString path);
    // Why the file at `path` cannot be played, empty when it can: missing, a
    // folder, or a header (read, not the samples) the player does not take;
    // the reasons setPath has, without the path. For an answer to a client.
    static QString unplayableReason(const QString& path);
    QString path() const { return m_path; }
    void setPublicName(QString name);

    int playPosition() const { return m_playPosition; }
    int fileLength() const { return m_fileLength; }
    bool isPlaying() const;

public slots:
    void open() override;
    void close() override;
    bool start(int rate) override;
    bool stop() override;
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return deviceName; }
    QString deviceVersion() override { return QStringLiteral("1"); }

    void onDataTimer();

protected:
    void calcSampleOnPack();

private:
    // Opens the reader and checks what setPath needs of the file: empty when
    // it can be played (the reader stays open), else why not (closed).
    static QString openPlayable(EDFReader& reader);
    void startPlaying();
    void dropFile();

    NTimer* m_dataTimer = nullptr;
    // Monotonic pacing with the fraction carried from tick to tick; it starts
    // afresh at every start and bounds what one tick may deliver.
    SamplePacer m_pacer;
    QString m_path;
    qint64 m_loadedSize = -1;  // of the file m_fileData came from
    QDateTime m_loadedModified;
    QList<QList<float>> m_fileData;
    int m_fileLength = 0;
    int m_samplesOnPack = 0;
    int m_playPosition = 0;
};
