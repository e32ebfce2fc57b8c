#pragma once

#include "abstractsettings.h"
#include "settingmacros.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>

class AbstractMetaDescription;
class MetaDescription;
class MetaDescriptor;
class QIODevice;

// A settings object whose Q_PROPERTYs are the settings. Bound to one file,
// which it rewrites whole after every effective change while autoSave is on.
// Lives on the main thread; receivers on other threads connect queued.
class OvSettings : public AbstractSettings
{
    Q_OBJECT
public:
    enum OvSettingsFormat { XML = 0, JSON = 1 };
    Q_ENUM(OvSettingsFormat)

    explicit OvSettings(QString filepath = QString(), bool autoSave = false, QObject* parent = nullptr,
                        OvSettingsFormat format = XML);
    ~OvSettings() override;

    void setFilepath(QString path);
    QString getFilepath() const;
    void setAutoSave(bool value);
    bool getAutoSave() const;
    void setFormat(OvSettingsFormat value);
    OvSettingsFormat getFormat() const;

    AbstractMetaDescriptor* metaDescriptor() override;
    QVariant getValue(QString name) override;
    bool setValue(QString name, QVariant value) override;
    virtual bool containsProperty(QString name);

    // Reads the bound file. A missing (or empty) file is not an error: the
    // current values stay and the result is true. An unreadable or malformed
    // file gives false; what was read before the fault keeps its new value,
    // the rest keeps its current value. The file is then kept beside as
    // "<file>.unreadable-<date-time>" (a console line says so) and, with
    // autoSave, a new one written; only when it cannot be moved is the file
    // left alone and not written over until a later reload succeeds.
    bool reload();
    // Writes every persistent setting to the bound file atomically. False, with
    // no saved() signal, when there is no file, the write failed or the file on
    // disk has not been read successfully yet.
    bool save();
    void loadDefaults();

    // Exports (XML and JSON texts, variant map, components document,
    // capabilities) leave the secret settings out; only the bound file keeps
    // them.
    QString saveToString();
    bool loadFromXMLString(QString xml);
    QJsonObject saveToJson();
    QString saveToJsonString(QJsonDocument::JsonFormat format = QJsonDocument::Compact);
    QString saveToJsonByteArray();
    bool loadFromJson(const QByteArray& json);
    bool loadFromJson(const QJsonDocument& json);
    bool loadFromJson(const QJsonObject& json);
    bool loadFromJson(const QString& json);
    bool loadFromQVariantMap(QMap<QString, QVariant> map);
    QMap<QString, QVariant> getQVariantMap();

    QString getTextValue(QString name);
    bool setTextValue(QString name, QString text);
    MetaDescription* getPropertyByName(QString name);
    QList<QString> getPropertiesNames();
    QString getClassName();
    // True when a setting whose name matches ignoring case holds a secret; the
    // command API refuses to read or write those.
    bool isSecret(QString name);
    // True when a setting whose name matches ignoring case may be read but not
    // written from outside (command API, clients): it changes the user's
    // identity or what the program loads and runs. Secrets are not marked so;
    // ask isSecret for them.
    bool isWriteProtected(QString name);

    QJsonArray getAllCapabilitiesJson(bool all);
    QJsonObject getPropertyCapabilities(AbstractMetaDescription* description);
    QList<QMap<QString, QString>> getAllCapabilities();
    QMap<QString, QString> getPropertyCapabilities(QString name);

    static bool toogleItemInStringList(QList<QString>& list, QString item, bool add);
    static QString writeComponentsToString(QList<OvSettings*>& list);
    static void writeComponentsToFile(QIODevice& device, QList<OvSettings*>& list);
    static bool saveListFromString(QList<OvSettings*>& list, QString path);

public slots:
    void changedProperty(QString name);

signals:
    void reloaded();
    void saved();
    void filePathChanged();

private:
    QString capabilityText(AbstractMetaDescription* description);
    bool fileGuarded() const;
    void setUnreadableFileAside();

    bool loading = false;
    bool autoSave = false;
    OvSettingsFormat format = XML;
    QString filepath;
    MetaDescriptor* descriptor = nullptr;
    // The bound file exists but has not been read successfully: writing now
    // would replace settings that were never loaded.
    bool unreadFile = false;
};
