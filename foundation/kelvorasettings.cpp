#include "kelvorasettings.h"

#include <QRandomGenerator>

KelvoraSettings::KelvoraSettings(QObject* parent)
    : BaseKelvoraSettings(parent)
{
}

KelvoraSettings::~KelvoraSettings() = default;

quint64 KelvoraSettings::scramblerKey()
{
    const QString stored = getScramblerKey();
    bool ok = false;
    const quint64 key = stored.toULongLong(&ok, 16);
    if (ok && stored.size() == 16 && key != 0)
        return key;
    quint64 fresh = 0;
    while (fresh == 0)
        fresh = QRandomGenerator::system()->generate64();
    setScramblerKey(QStringLiteral("%1").arg(fresh, 16, 16, QLatin1Char('0')));
    return fresh;
}
