#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class AbstractMetaDescription;
class QXmlStreamReader;
class QXmlStreamWriter;

// The descriptions of all writable properties of one object, with their
// persistence as a variant map, JSON and the XML settings file form. Used on
// the thread of the described object; no locks.
class AbstractMetaDescriptor : public QObject
{
    Q_OBJECT
public:
    // Whether descriptions marked secret (account data, keys) are written.
    // Only the object's own file keeps them; every export leaves them out.
    enum class Secrets { Omit, Keep };
    Q_ENUM(Secrets)

    explicit AbstractMetaDescriptor(QObject* parent = nullptr);
    ~AbstractMetaDescriptor() override;

    virtual QString getClassName() = 0;

    int count() const;
    AbstractMetaDescription* at(int index) const;
    QList<AbstractMetaDescription*> getProperties() const;
    AbstractMetaDescription* propertyByName(const QString& name) const;
    // First description in list order whose name equals `name` ignoring case.
    AbstractMetaDescription* propertyByNameIgnoringCase(const QString& name) const;
    QMap<QString, QString> getPropertiesNameAndType() const;
    QMap<QString, QVariant> getQVariantMap(Secrets secrets = Secrets::Omit) const;
    void defaults();

    bool setValue(const QString& name, const QVariant& value);
    bool setTextValue(const QString& name, const QString& value);
    // Imports go through SettingConversion: a value a setting cannot take
    // leaves it as it was and is listed in refusals().
    bool loadFromQVariantMap(const QMap<QString, QVariant>& map);
    // What the last import (variant map, JSON, XML) refused, one text each:
    // the reason, then the value the setting keeps.
    QStringList refusals() const;

    QJsonObject saveToJson(Secrets secrets = Secrets::Omit) const;
    Q_INVOKABLE QString saveToJsonString(QJsonDocument::JsonFormat format = QJsonDocument::Compact,
                                         Secrets secrets = Secrets::Omit) const;
    Q_INVOKABLE QByteArray saveToJsonByteArray(QJsonDocument::JsonFormat format = QJsonDocument::Compact,
                                               Secrets secrets = Secrets::Omit) const;
    // The object's own file: secrets included.
    bool saveToJsonFile(const QString& file) const;
    bool loadFromJson(const QByteArray& json);
    bool loadFromJson(const QString& json);
    bool loadFromJson(const QJsonDocument& document);
    bool loadFromJson(const QJsonObject& object);
    bool loadFromJsonFile(const QString& file);

    Q_INVOKABLE QString saveAsXmlString(Secrets secrets = Secrets::Omit);
    // The object's own file: secrets included.
    Q_INVOKABLE bool save(const QString& file);
    // False when the file does not open or its XML is not well formed;
    // properties read before an error keep their new values.
    Q_INVOKABLE bool load(const QString& file);
    bool loadFromXmlString(const QString& xml);
    bool saveXmlContent(QXmlStreamWriter& writer, Secrets secrets = Secrets::Omit);
    void loadXmlContent(const QString& name, QXmlStreamReader& reader);

    // Replaces `path` atomically with the UTF-8 text, readable and writable by
    // its owner only (settings files hold account data). False when the file
    // could not be written completely; the previous file then stays as it was.
    static bool writeTextFile(const QString& path, const QString& text);
    static bool splitToDoublePair(const QString& text, double* first, double* second,
                                  const QString& separator);

public slots:
    virtual void set(QObject* object) = 0;
    void clear();

protected:
    void append(AbstractMetaDescription* description);

private:
    void importValue(AbstractMetaDescription* description, const QVariant& given);

    QList<AbstractMetaDescription*> m_list;
    QMap<QString, AbstractMetaDescription*> m_map;
    QStringList m_refusals;
};
