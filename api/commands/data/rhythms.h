#pragma once

#include "basedudedecorenodecommand.h"

#include "standartrhythmsample.h"

#include <QJsonArray>
#include <QList>

// "rhythms": the rhythm shares of the latest spectrum window, one object per
// channel. Needs a started device.
class Rhythms : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit Rhythms(ApplicationContext* context, QObject* parent = nullptr, HTWSCommandCategory* category = nullptr);

    // One object per channel: "alpha", "beta", "theta", "delta", "gamma" and "t".
    static QJsonArray rhythmsToJson(const QList<StandartRhythmSample>& channels);

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
