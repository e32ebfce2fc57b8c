#pragma once

#include "blockpipeline.h"
#include "corehistories.h"
#include "cursorfifo.h"
#include "devicelifecycle.h"
#include "cursorhistory.h"
#include "dudedecoreresult.h"
#include "eventlog.h"
#include "filtersetup.h"
#include "historymemory.h"
#include "readercursors.h"
#include "recordingcontrol.h"
#include "recordhistory.h"
#include "spinwaitmutex.h"
#include "ringbuffer.h"

#include "connectionhelper.h"
#include "customvaluesource.h"
#include "deviceinfo.h"
#include "montagechannel.h"
#include "metaindex.h"
#include "virtualdevicessettings.h"

#include <QBluetoothDeviceInfo>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class AbstractDevice;
class AbstractFilter;
class ConfinedFolder;
class CustomBCIAlgorithm;
class DeviceDiscovery;
class EDFVirtualDevice;
class EDFWriter;
class GeneratorVirtualDevice;
class KVDWriter;
class MontageList;
class QTimer;
class SpectrumAnalyzer;
class VirtualDevicesSettings;

// The processing engine of one device slot: it finds and starts a device, runs
// every block through montage, filters, spectra, rhythms, quality and indexes,
// keeps the bounded histories that commands read, and records.
//
// The one facade of those jobs: each lives in a collaborator it owns and
// forwards to (BlockPipeline: what happens to a block; DeviceLifecycle:
// search, start, stop, reconnection; RecordingControl; CoreHistories: the
// histories and grab stores; FilterSetup: the montage and filter chains).
//
// Lives on its own worker thread together with its devices. dataMutex is not
// recursive: every public operation takes it, the private *_locked helpers
// (here and in the collaborators) serve callers that already hold it.
// Signals emitted under the lock must be received through queued connections.
class DudedeCore : public QObject, public CustomValueSource
{
    Q_OBJECT
public:
    enum MetaIndexes { Meditation = 0, Concentration = 1 };
    Q_ENUM(MetaIndexes)
    enum Filters { HPF = 0, LPF = 1, BSF = 2 };
    Q_ENUM(Filters)

    // Makes the headset object for a discovered Bluetooth device; tests
    // replace it to hand out simulated headsets.
    using HeadsetFactory = std::function<AbstractDevice*(const QBluetoothDeviceInfo&, QObject* parent)>;
    using Clock = std::function<qint64()>;

    static std::atomic<bool> Use_FIR;
    static QStringList ALLOWED_DEVICES;

    // Caps of what clients may add to a recording.
    static constexpr qint64 MaxAddedFileBytes = 16 * 1024 * 1024;
    static constexpr int MaxRhythmHistory = 10000;
    // How long the core waits for a device's asynchronous stop before it
    // counts the device as stopped anyway.
    static constexpr int DeviceStopTimeoutMs = 5000;

    explicit DudedeCore(QObject* parent = nullptr);
    ~DudedeCore() override;

    QString coreName = QStringLiteral("C1");
    // Owned by the model, lives on the main thread.
    DeviceDiscovery* discoveryAgent = nullptr;

    void setHeadsetFactory(HeadsetFactory factory);
    // Wall clock in ms since the epoch for the times written into files and
    // answers (and the replay window of queued log items). Durations (readers'
    // idle and forget times, pauses) run on MonotonicClock instead, so a
    // correction of the wall clock neither loses readers nor lengthens pauses.
    void setClock(Clock clock);
    // Delay before a failed reconnection search is tried again.
    void setReconnectRetryMs(int ms);

    // Stops recording, device and search; call on the core's thread (the
    // shell invokes it blocking-queued before it ends the thread). Final:
    // after it no search, reconnection or device start runs, whenever it
    // was asked or posted.
    void shutdown();

    // CustomValueSource: the named values as the formula being evaluated sees
    // them (this window's values so far). No lock: only for the math indexes
    // the block intake evaluates, on its thread, while dataMutex is released.
    QMap<QString, double> customValuesOnCoreThread() const override;
    // The indexes' latest values, for every other caller (locked).
    QMap<QString, double> getCustomValues();

    // --- accessors
    float getLPF();
    float getHPF();
    float getBSF();
    float getBSF2();
    int getLPFOrder();
    int getHPFOrder();
    void getFilters(float& lpf, float& hpf, float& bsf, float& bsf2);
    float getFilter(Filters filter, int channel);
    double getChannelScale(int channel);
    double getChannelVisualScale(int channel);
    double getChannelOffset(int channel);
    MontageChannel montageChannel(int channel);
    QList<MontageChannel> getCurrentMontage();
    QStringList getCurrentMontageChannelNames();
    int getMontageChannelIndex(const QString& name);
    float getCurrentDeviceFrequency();
    DeviceInfo getCurrentDevice();
    DeviceInfo currentDeviceInfo();
    QList<DeviceInfo> getFoundDevices();
    int getDeviceCount();
    QList<AbstractDevice*> getDeviceList();
    QList<CustomBCIAlgorithm*> getCustomAlgoritms();
    int getStorageTimeSeconds();
    // Refused (false, *error names the figures) when the histories of the
    // running device would pass the memory budget (HistoryMemoryBudget) over
    // that time; a shorter time gives the memory back at once.
    bool setStorageTimeSeconds(int seconds, QString* error = nullptr);
    float getSpectrumFrequencyStep();
    float getSpectrumWindowSeconds();
    float getSpectrumWindowStepSeconds();
    float getSpectrumHanningPercent();
    bool isDeviceStarted() const { return m_deviceStarted; }
    bool isDataGrabModeEnabled() const { return dataGrabMode; }
    // These three, lastRecordFileName and every recording function below
    // (stopRecord excepted) first run the starts posted before them.
    bool isRecording();
    // Paused by the user, by a lost device, or both.
    bool isRecordPaused();
    // The recording waits for its lost device; it goes on when the device is back.
    bool isRecordPausedForReconnect();
    bool isSearchingDevices() const { return searching; }
    void enableDataGrabMode(bool on);
    void enableRecordKVD(bool on);
    void enableRecordRawEDF(bool on);
    void setDataFolder(const QString& folder);
    QString lastRecordFileName();

    // An annotation at posMs, ms of recording time (below 0: now), the time
    // base of currentRecordDuration; its onset or -1 (RecordingControl). These
    // three place a client's marker: the starts posted before it run first,
    // so it belongs to the recording they began.
    int addAnnotation(const QString& text, int posMs, int durationMs);
    // The same, saying where it went and why it was refused.
    // `meantFor` names the recording the client means (as "recordName" of the
    // status gives it; empty: whichever runs): when another one runs, or none,
    // the marker is refused and saying so.
    AnnotationPlacement placeAnnotation(const QString& text, int posMs, int durationMs, const QString& meantFor = {});
    // A client's marker at posMs exactly as asked: one before the recording
    // (below 0) or beyond it is refused, and logged as refused.
    AnnotationPlacement placeAnnotationAt(const QString& text, qint64 posMs, int durationMs,
                                          const QString& meantFor = {});

    // --- block pipeline
    DudedeDataResult addDataChannelWise(const QList<QList<float>>& block);
    DudedeDataResult addData(const QList<float>& data);

    // --- analysis set-up and readers
    bool startSpectrumCalculation(float windowSeconds, float stepSeconds, float hanningPercent);
    bool startMetaIndexMetering(int index, QList<int> channels, float initLow, float initTop,
                                float lowMin, float lowMax, float topMin, float topMax, int historySize,
                                int historySizeLow, int historySizeTop, int smoothWindow, bool limitTo100);
    bool startMetaIndexMetering(int index, const QString& channelNames, float initLow, float initTop,
                                float lowMin, float lowMax, float topMin, float topMax, int historySize,
                                int historySizeLow, int historySizeTop, int smoothWindow, bool limitTo100);
    QList<int> channelIndexesFromNameString(const QString& names);
    void setMeditationRange(float min, float max);
    void stopMetaIndexMetering() {}
    // Not owned; told the current montage channel names as it is added.
    void addCustomBCIAlgorithm(CustomBCIAlgorithm* algorithm);
    bool removeCustomBCIAlgorithm(const QString& name);
    void clearCustomBCIAlgorithms();

    QList<QList<float>> getRawDeviceData();
    QList<QList<float>> getRawData();
    QList<QList<float>> getFilteredData();
    QList<int> getSignalQuality();
    QList<TimestampedData> getSpectrumData();
    QList<QList<float>> getLastSpectrum();
    QList<float> getCurrentSpectrumFrequencies();
    QList<StandartRhythmSample> getLastStandartRhythms();
    RhythmNormSample getLastMetaIndexResult(int index);
    float getCurrentMetaIndexLevel(int index);

    // The take-and-clear readers of grab mode's stores. Each store is one
    // copy shared by every reader; a reader (any number the caller keeps for
    // one client; SharedReader for callers that name none) takes what came
    // since its own last take, from its first take on. *skipped gets how
    // many samples per channel (entries, for the spectra, rhythms and index
    // histories) the reader lost since its last take because the store's
    // bound dropped them first.
    using Reader = ReaderCursors::Reader;
    static constexpr Reader SharedReader = 0;
    QList<QList<float>> grabFilteredData(Reader reader = SharedReader, qint64* skipped = nullptr);
    QList<QList<float>> grabOriginalData(Reader reader = SharedReader, qint64* skipped = nullptr);
    QList<TimestampedData> grabSpectrumData(Reader reader = SharedReader, qint64* skipped = nullptr);
    QList<QList<StandartRhythmSample>> grabLastStandartRhythms(Reader reader = SharedReader,
                                                               qint64* skipped = nullptr);
    QList<RhythmNormSample> grabMetaIndexData(int index, Reader reader = SharedReader, qint64* skipped = nullptr);
    // A reader that is gone (a closed connection) holds nothing back any more.
    void releaseReader(Reader reader);
    // A reader that has not taken for idleMs holds nothing back (it keeps its
    // position, to be told what it missed); after forgetMs it is forgotten.
    void setReaderTimeouts(qint64 idleMs, qint64 forgetMs);

    // --- montage and filters
    void recreateDataAndFilters(bool apply);
    void setFilters(float lpf, float hpf, float bsf, float bsf2);
    void setLPF(float value, bool apply);
    void setHPF(float value, bool apply);
    void setBSF(float value, bool apply);
    void setBSF2(float value, bool apply);
    void setLPFOrder(int order, bool apply);
    void setHPFOrder(int order, bool apply);
    void setFilter(Filters which, int channel, float value, bool apply);
    void setChannelScale(int channel, double value, bool apply);
    void setChannelOffset(int channel, double value, bool apply);
    void setChannelVisualScale(int channel, double value, bool apply);
    bool setMontageChannelNames(const QList<QString>& names);
    static QList<MontageList*> defaultMontages(const DeviceInfo& info, float lpf, float hpf, float bsf);
    // The filter annotation written into a running recording at a rebuild.
    QString filterAnnotationText();

    // --- devices
    bool startDeviceSearch();
    void stopDeviceSearch();
    // A virtual device takes its settings (generator, EDF player's file) here,
    // at its start: a running device never changes under a recording. Refused
    // while that device is already starting or running, and when its histories
    // would pass the memory budget.
    bool startDevice(DeviceInfo info, QList<MontageChannel> montage, int channelCount);
    // The device being started or running (empty when none).
    QString activeDeviceName();
    // Whether the histories of this device, started with that channel count,
    // stay within the memory budget; *error names the figures when not.
    bool deviceFitsMemoryBudget(const DeviceInfo& info, int channelCount, QString* error);
    // Forgets the current device at once and stops it without waiting: a
    // headset's stop goes on in the background and deviceStopped() follows
    // when it has ended (confirmed, or after the device's own time-out).
    void stopDevice();
    // A stopped device has not finished its stop yet.
    bool isDeviceStopping();
    // Call on the thread of `settings` (the main thread): the core keeps a
    // copy of its values, renewed there at each change, and never reads the
    // object from its own thread.
    void setVirtualDeviceSettings(VirtualDevicesSettings* settings);
    AbstractDevice* currentDevice();
    bool startDeviceBySerialNumber(const QString& serialNumber, const QList<MontageChannel>& montage);
    bool createDevice(int channelCount, float frequency);
    bool createDevice(const QList<QString>& channelNames, float frequency);
    QString pendingReconnect();

    // Quality 0..100 of a channel from the square root of its spectral power.
    static int signalQualityFromPower(float p);

    // The description published for a discovered headset.
    static DeviceInfo headsetInfo(AbstractDevice* headset);

    // --- recordings
    // A start posted to the core's thread (postStartRecord) has answered
    // before it runs, so every call below that acts on or reads the
    // recording first runs, under dataMutex and in order, the posted starts
    // the core's thread has not come to (the calls queued there then find
    // them gone): a pause, a log item, an added file, a marker or a status
    // read that follows a start answered true finds the recording it began,
    // or, when it failed, no recording and the failure (startFailure).
    // stopRecord alone cancels them instead.
    //
    // Starts a recording under `path` (a time-stamped name, unique across the
    // slots, when empty). A start that fails leaves a running recording as it
    // is, says why on the console and in the event log, and is kept for the
    // node's next answers (startFailure, stopRecord, failedStarts).
    bool startRecord(const QString& path, bool extras);
    // The same under a name the caller already holds (a time-stamped one when
    // `name` holds none). With `error` the caller answers a failure itself:
    // it gets the reason and nothing is kept for later answers.
    bool startRecord(const RecordingName& name, bool extras, QString* error = nullptr);
    // The same, posted to the core's thread: the caller answers before it
    // runs. A stop that comes first cancels it, so a stop sent after a start
    // always ends what that start began: it never runs, its name is free at
    // once, and the stop names it (stopRecord's cancelledStarts).
    void postStartRecord(const RecordingName& name, bool extras);
    // True when the user's pause began now (false when nothing records or
    // it was paused by the user already).
    bool pauseRecord();
    // Ends the user's pause. While the device is lost the recording stays
    // paused until it is back (it goes on then with the reason "Device
    // reconnect"), so the gap stays marked; true only when a pause of the
    // user's was lifted.
    bool continueRecord(const QString& reason);
    // The files of the recording. When the recording had already ended on a
    // failed write, the first stop after it returns that recording's files and
    // puts the reason into *error; a failed close is reported there too.
    // *startFailure, once: the text of a posted start that failed since the
    // last stop. Posted starts that have not run yet are cancelled first;
    // *cancelledStarts gets their names as clients gave them (empty for a
    // time-stamped one). *folder: the folder the files lie in, held open
    // since the recording's start, so that it still reaches them when the
    // data folder was moved meanwhile (ConfinedFolder::place says where it is).
    QStringList stopRecord(QString* error = nullptr, QString* startFailure = nullptr,
                           QStringList* cancelledStarts = nullptr,
                           std::shared_ptr<const ConfinedFolder>* folder = nullptr);
    // "Recording 'NAME' did not start: REASON" after a posted start failed,
    // or "Recording 'NAME' ended early: REASON" once a failed write ended the
    // recording; empty once a start succeeds.
    QString startFailure();
    // The posted starts that failed, oldest first, at most
    // RecordingControl::MaxFailedStarts.
    QList<FailedRecordStart> failedStarts();
    // Why the last recording ended on its own or failed to close; empty when
    // it did not. Kept until the next startRecord.
    QString recordError();
    // The error of a recording that ended before its first whole second: its
    // EDF/BDF files held no record and were removed, its event log stays.
    static const QString NoSignalWritten;
    bool addLogItem(const QVariant& value, const QString& type, const QDateTime& time);
    // Beside the running recording, or the last one when none runs. `why` says,
    // when the last start answered true left no recording, which one it was.
    bool addFileToRecord(const QString& name, const QByteArray& data, QString* why = nullptr);
    // Seconds recorded so far, to the ms: the place of the next sample in the
    // signal (pauses write none). The time base of annotation positions.
    float currentRecordDuration();
    // The recording as one reading, under one lock: whether one runs and is
    // paused, its time so far (as currentRecordDuration) and its name as the
    // data folder's listing gives it. A client tells one recording from the
    // next by the name, and by a time that went back under the same name (a
    // recording's time never goes back).
    struct RecordingSnapshot
    {
        bool recording = false;
        bool paused = false;
        qint64 positionMs = 0;
        QString name;
    };
    RecordingSnapshot recordingSnapshot();
    QList<PendingLogItem> pendingLogItems();

signals:
    void deviceFound(DeviceInfo info);
    void deviceLost(DeviceInfo info);
    void deviceSearchStarted();
    void deviceSearchFinished();
    void deviceStarting();
    void deviceStarted();
    void deviceStartedInfo(DeviceInfo info);
    void deviceStopped();
    void deviceBatteryLevelUpdated(int value);
    void montageChanged();
    void recordStarted(QString path);
    void recordPaused();
    void recordContinued();
    void recordStopped(QStringList paths, float durationSeconds);
    // A write failed (full disk, file size limit...): the recording has been
    // closed at its last whole second; recordStopped follows.
    void recordFailed(QString error);
    void isRecordingChanged(bool isRecording);
    void recordDurationChanged(float seconds);
    void newData(QList<float> sampleWiseData, int channels);
    void newChannelWiseData(QList<float> channelWiseData, int channels);
    void newDataByChannel(QList<QList<float>> data);
    void newAnnotation(QString ann, int t);
    void newSignalQuality(QList<int> quality);
    void newDudedeDataResult(DudedeDataResult result);
    void dataRecreated();
    void newImpedances(QList<double> impedances);
    void stateRecordStarted(int index);
    void stateRecordStopped(int index);
    void stateRecognized(int index);
    void channelVisualScaleChanged(int channel, double scale);

protected:
    void reconnectToDevice(const QString& name);
    void setIsRecording(bool on);
    static void appendAndCropDataVector(QList<float>& buffer, const QList<float>& samples, int cap);

private:
    friend struct CoreTestAccess;
    friend class BlockPipeline;
    friend class CoreHistories;
    friend class DeviceLifecycle;
    friend class FilterSetup;
    friend class RecordingControl;

    AnnotationPlacement placeClientAnnotation(const QString& text, std::optional<qint64> posMs, int durationMs,
                                              const QString& meantFor = {});
    // The lock of a public call on the recording, which first runs the posted starts (dudedecore_record.cpp).
    class RecordingCall;

    // Everything below runs with dataMutex held by the caller.
    // The wall clock: times written into files and answers.
    qint64 nowMs() const;
    // The monotonic clock (MonotonicClock): what durations are measured on.
    static qint64 monotonicMs();
    QStringList currentMontageChannelNames_locked() const;
    int montageChannelIndex_locked(const QString& name) const;
    QList<QList<float>> lastSpectrum_locked() const;
    void createAnalyzers_locked(float windowSeconds, float stepSeconds, float hanningPercent);
    void clearAnalyzers_locked();
    bool startMetaIndexMetering_locked(int index, QList<int> channels, float initLow, float initTop,
                                       float lowMin, float lowMax, float topMin, float topMax,
                                       int historySize, int historySizeLow, int historySizeTop,
                                       int smoothWindow, bool limitTo100);

    // What a start of `info` with `count` channels runs with.
    struct StartPlan
    {
        bool ok = true;
        int channelCount = 0;
        float frequency = 0.0f;
        QList<QString> names;
    };
    StartPlan planStart_locked(const DeviceInfo& info, int count) const;
    // Hands a virtual device its settings before it starts; false when it has nothing to play.
    bool prepareVirtualDevice(AbstractDevice* target);
    // The EDF player's file from the settings, resolved inside the data folder; empty when refused.
    QString edfPlayerFile();
    HistoryShape historyShape_locked(float seconds, float rate, int deviceChannels, int channels) const;
    static QString historyShapeText(const HistoryShape& shape);

    // The state the jobs share, guarded by dataMutex (the atomics are also
    // read without it); what only one job uses lives in that job's object.
    QMap<QString, double> m_customValues;
    double meditationMin = 8.0;
    double meditationMax = 14.0;
    QList<int> signalQuality;
    QList<DeviceInfo> foundDevices;
    QList<StandartRhythmSample> lastRhythms;
    QList<MetaIndex*> metaIndexes;
    QString recordBasePath;
    std::atomic<bool> m_deviceStarted{false};
    std::atomic<bool> dataGrabMode{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> m_recordPaused{false};
    std::atomic<bool> searching{false};
    int recordDurationSeconds = 0;
    QString startingDeviceName;
    QString dataFolder;
    int channelCount = 0;
    float frequency = 0.0f;
    QList<MontageChannel> montage;
    AbstractDevice* device = nullptr;
    // Counts every change of `device`.
    quint64 deviceGeneration = 0;
    DeviceInfo deviceInfo;
    QList<SpectrumAnalyzer*> analyzers;
    float spectrumFrequencyStep = 0.0f;
    float spectrumWindowSeconds = 0.0f;
    float spectrumWindowStepSeconds = 0.0f;
    float spectrumHanningPercent = 0.0f;
    float storageTimeSeconds = 10.0f;
    // The last spectrum set-up, applied again when a device with another
    // channel count or rate starts (stale analysers would stop all spectra).
    struct SpectrumParams { float window = 0.0f; float step = 0.0f; float hanning = 0.0f; };
    SpectrumParams lastSpectrumParams;
    float analyzerRate = 0.0f;
    SpinWaitMutex* dataMutex;
    // One block at a time, its formulas included (they run with dataMutex
    // released); removing an algorithm waits for it, so a removed algorithm
    // no longer runs. Taken before dataMutex, never while holding it.
    QMutex intakeMutex;
    EDFWriter* edfWriter = nullptr;
    EDFWriter* rawWriter = nullptr;
    KVDWriter* kvdWriter = nullptr;
    bool recordRawEDF = false;
    bool recordKVD = true;
    QString pendingReconnectName;
    float lpf = 40.0f;
    float hpf = 2.0f;
    float bsf = 50.0f;
    float bsf2 = 0.0f;
    int lpfOrder = 4;
    int hpfOrder = 4;
    QList<CustomBCIAlgorithm*> customAlgorithms;
    ConnectionHelper agentConnections;
    // A copy of the virtual devices' settings, made on the settings' thread
    // at each change (the settings object itself is never read here).
    std::optional<VirtualDeviceValues> virtualValues;
    QMap<QString, AbstractDevice*> devices;
    GeneratorVirtualDevice* generator = nullptr;
    AbstractDevice* edfPlayer = nullptr; // the EDF player, reused by every search
    bool agentConnected = false;

    // A recording is paused while the user paused it or its device is lost
    // (the writers pause at the first and go on after the last of the two),
    // so a gap is always marked.
    std::atomic<bool> pausedForReconnect{false};
    bool userPaused = false;
    QTimer* searchRetryTimer = nullptr;
    int reconnectRetryMs = 1000;

    HeadsetFactory headsetFactory;
    Clock clock;
    // Set once by shutdown(), never cleared: what was posted before it (a
    // reconnection, a discovery result, the retry timer) starts nothing.
    std::atomic<bool> shutDown{false};

    // The collaborators that do the core's jobs on the state above; each
    // holds a reference back to this core and lives as long as it.
    CoreHistories histories{*this};
    FilterSetup filterSetup{*this};
    BlockPipeline pipeline{*this};
    DeviceLifecycle deviceLifecycle{*this};
    RecordingControl recordControl{*this};
};
