#include "bcis.h"

#include "applicationcontext.h"
#include "bci.h"

#include <QJsonArray>

bool BCIs::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    QJsonArray results;
    const int count = context()->coreCount();
    for (int node = 0; node < count; ++node) {
        DudedeCore* core = context()->core(node);
        if (!core)
            continue;
        QJsonObject item;
        item.insert(QStringLiteral("node"), node);
        BCI::writeIndexes(core, item);
        results.append(item);
    }
    result.insert(QStringLiteral("results"), results);
    return true;
}

QString BCIs::getDescription() const
{
    return tr("The meditation, concentration and custom index values of every device slot");
}

QMap<QString, QString> BCIs::getReturnsDescriptions() const
{
    return createArgs(
        {{QStringLiteral("results"), tr("Array of {\"node\": slot index, then the keys of 'bci'}, in slot order")}});
}
