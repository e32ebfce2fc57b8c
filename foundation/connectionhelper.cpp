/*
 * Collects signal connections and cuts them together, on clear() or on destruction; the static
 * clear disconnects each entry of any list, then empties it.
 */
#include "connectionhelper.h"

#include <QObject>

ConnectionHelper::~ConnectionHelper()
{
    clear();
}

ConnectionHelper& ConnectionHelper::operator<<(const QMetaObject::Connection& connection)
{
    m_connections.append(connection);
    return *this;
}

void ConnectionHelper::clear()
{
    clear(m_connections);
}

void ConnectionHelper::clear(QList<QMetaObject::Connection>& list)
{
    for (const QMetaObject::Connection& c : std::as_const(list))
        QObject::disconnect(c);
    list.clear();
}
