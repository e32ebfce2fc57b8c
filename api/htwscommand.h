#pragma once

#include "argumentinfo.h"
#include "referrer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class HTWSCommandCategory;

// The base of every API command. A command answers under its class name in
// lower case (so each concrete class needs Q_OBJECT), writes its own keys and,
// on failure, an English text under "error" into the result object; the
// server adds "command", "result" and "time".
//
// Lives on the main thread; created once by the registry and kept for the
// life of the server.
class HTWSCommand : public QObject
{
    Q_OBJECT
public:
    explicit HTWSCommand(QObject* parent = nullptr, HTWSCommandCategory* category = nullptr);

    HTWSCommandCategory* category() const { return m_category; }
    void setCategory(HTWSCommandCategory* category) { m_category = category; }

    // The lower-cased class name: the command string clients send.
    virtual QString name() const;
    // True for commands whose arguments carry secrets: they never reach a log.
    virtual bool isSecret() const { return false; }
    // Runs the command; true means success. On failure write "error" and answer false.
    virtual bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) = 0;
    // Used when the request carries a non-empty body (HTTP only). The default
    // ignores the body.
    virtual bool processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                        QByteArray& body);
    virtual QString getDescription() const { return {}; }
    virtual QMap<QString, QString> getArgumentDescriptions() const { return {}; }
    virtual QMap<QString, QString> getReturnsDescriptions() const { return {}; }

    // The value of the first key, in ascending key order, equal to `name`
    // ignoring case; defaultValue when there is none.
    static QString argumentCaseInsensitive(QMap<QString, QString>& args, QString& name, QString defaultValue);

    // The value of the exact key `name` as a text variant (an empty value
    // counts as present). Missing: writes the required-argument text, which
    // names `command` and adds the JSON hint for message requests, and
    // returns an invalid variant.
    static QVariant requiredArgumentOrError(QMap<QString, QString>& args, const HTWSCommand* command,
                                            Referrer referrer, const QString& name, QJsonObject& result);

    // A number for a reply: JSON has no NaN or infinity, so those become null.
    static QJsonValue jsonNumber(double value);

protected:
    // Argument or result name -> description; a later name replaces an earlier one.
    static QMap<QString, QString> createArgs(QList<ArgumentInfo>&& list);

    // The first of `names` (exact keys, in the given order) present in args:
    // its name goes to usedName and its value is returned as a text variant.
    // None present: writes the any-of text and returns an invalid variant.
    static QVariant getAnyArgumentOrErrorIfNeeded(QList<QString> names, QString& usedName, QJsonObject& result,
                                                  QMap<QString, QString>& args);

private:
    HTWSCommandCategory* m_category = nullptr;
    mutable QString m_name;
};
