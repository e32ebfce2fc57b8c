#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class AbstractFilter;

// Kind of signal of a stored-recording channel; the numbers are stored in JSON.
enum class ChannelType : int { EEG = 0, ECG = 1, EMG = 2, EOG = 3, Resp = 4, GSR = 5, PPG = 6, Temp = 7 };

// One input channel of a stored recording: number, label, kind, scale, the filter
// settings chosen for it (with the values offered) and a group pair.
// A plain value used by one thread at a time; it owns its filter objects.
class AmplifierChannel
{
public:
    struct Filters {
        float lpf = 0.0f;
        float hpf = 0.0f;
        float bsf = 0.0f;
        float sampleFreq = 100.0f;
        QList<float> lpfValues {0, 20, 30, 40, 50, 60, 70};
        QList<float> hpfValues {0, 0.5f, 1, 2, 5, 10, 20, 50};
        QList<float> bsfValues {0, 50, 60};
        QList<AbstractFilter*> filterObjects; // owned; never copied

        Filters() = default;
        Filters(const Filters& other);
        Filters& operator=(const Filters& other);
        ~Filters();

        // Builds the low-pass, high-pass and notch objects for the values above zero,
        // once: nothing happens while objects exist.
        void createFilters();
        void removeFilters();
    };

    struct GroupUnion {
        unsigned int group1 = 0;
        unsigned int group2 = 0;
    };

    AmplifierChannel();
    AmplifierChannel(unsigned int index, float scale, ChannelType type);
    explicit AmplifierChannel(const AmplifierChannel* other);
    AmplifierChannel(const AmplifierChannel& other);
    explicit AmplifierChannel(const QJsonObject& json);
    explicit AmplifierChannel(const QString& text);
    AmplifierChannel& operator=(const AmplifierChannel& other);
    ~AmplifierChannel();

    int getIndex() const { return index; }
    void setIndex(int value) { index = value; }
    QString getName() const { return name; }
    void setChannelName(const QString& value) { name = value; }
    ChannelType getChannelType() const { return type; }
    void setChannelType(ChannelType value) { type = value; }
    float getScale() const { return scale; }
    void setScale(float value) { scale = value; }
    float getLPF() const { return filters.lpf; }
    float getHPF() const { return filters.hpf; }
    float getBSF() const { return filters.bsf; }
    void setLPF(float value);
    void setHPF(float value);
    void setBSF(float value);
    unsigned getCurrentIndexLPF() const;
    unsigned getCurrentIndexHPF() const;
    unsigned getCurrentIndexBSF() const;
    QStringList getLPFValues() const;
    QStringList getHPFValues() const;
    QStringList getBSFValues() const;

    unsigned int getGroup1() const { return groups.group1; }
    unsigned int getGroup2() const { return groups.group2; }
    void setGroup1(unsigned int value) { groups.group1 = value; }
    void setGroup2(unsigned int value) { groups.group2 = value; }
    void getGroupValue(unsigned int& g1, unsigned int& g2) const;
    const GroupUnion& getGroupRef() const { return groups; }
    void setGroupData(const GroupUnion& value) { groups = value; }
    Filters& getFilterRef() { return filters; }
    void setFilterData(const Filters& value);
    bool operator==(const QString& text) const { return name == text; }

    QString getTextType() const;
    void setTextChannelType(const QString& text);
    QString getTextFilterView() const;
    QString getTextValue(int column) const;
    QByteArray makeTextView() const;
    void parseStringData(const QString& text);
    QJsonObject toJson() const;

    static QStringList groupRange();

protected:
    void setCurrentValue(int position, const QString& text);

private:
    static void fillGroupRange();
    static void addFilterValue(QList<float>& values, float value);

    int index = 0;
    QString name;
    ChannelType type = ChannelType::EEG;
    float scale = 1.0f;
    Filters filters;
    GroupUnion groups;
};
