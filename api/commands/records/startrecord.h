#pragma once

#include "basedudedecorenodecommand.h"

// "startrecord": starts a recording on the node's core, posted to the core's
// thread (or at once with "noinvoke"). A name given in "path" must stay inside
// the data folder; it is checked before the start is posted, so a refused
// name is answered rather than dropped on the core's thread.
class StartRecord : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit StartRecord(ApplicationContext* context, QObject* parent = nullptr,
                         HTWSCommandCategory* category = nullptr);

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
